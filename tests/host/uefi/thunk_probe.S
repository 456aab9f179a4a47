/* An ms_abi "firmware service" for the bridge test, in assembly so that it
 * sees the registers and the stack exactly as the bridge hands them over.
 * It records RCX, RDX, R8, R9, the two stack arguments above the shadow
 * space, RSP at entry and the simulated CR0, then does what firmware may:
 * writes its shadow space, clobbers xmm0-xmm5 and changes CR0, and returns
 * 0x8000000000000042. */
    .text
    .globl thunk_probe
    .type thunk_probe, @function
thunk_probe:
    lea thunk_probe_record(%rip), %rax
    mov %rcx, 0x00(%rax)
    mov %rdx, 0x08(%rax)
    mov %r8, 0x10(%rax)
    mov %r9, 0x18(%rax)
    mov 0x28(%rsp), %r10
    mov %r10, 0x20(%rax)
    mov 0x30(%rsp), %r10
    mov %r10, 0x28(%rax)
    mov %rsp, 0x30(%rax)
    mov simulated_cr0(%rip), %r10
    mov %r10, 0x38(%rax)

    movq $-1, %r10
    mov %r10, 0x08(%rsp)
    mov %r10, 0x10(%rsp)
    mov %r10, 0x18(%rsp)
    mov %r10, 0x20(%rsp)
    pcmpeqd %xmm0, %xmm0
    pcmpeqd %xmm1, %xmm1
    pcmpeqd %xmm2, %xmm2
    pcmpeqd %xmm3, %xmm3
    pcmpeqd %xmm4, %xmm4
    pcmpeqd %xmm5, %xmm5
    movq $0x5a5a, simulated_cr0(%rip)
    movabs $0x8000000000000042, %rax
    ret
    .size thunk_probe, . - thunk_probe

    /* Calls firmware_call_thunk(function, 1..6) with xmm0-xmm5 loaded from
     * xmm_in (6 x 16 bytes) and stores xmm0-xmm5 after the call to xmm_out:
     * the compiler would not keep vector registers live across a call.
     * `skew` (0 or 8) moves the caller's stack off its usual alignment.
     * thunk_with_xmm(function, xmm_in, xmm_out, skew) */
    .globl thunk_with_xmm
    .type thunk_with_xmm, @function
thunk_with_xmm:
    push %rbx
    push %r12
    push %r13
    mov %rdx, %rbx              /* xmm_out */
    mov %rcx, %r12              /* skew */
    movdqu 0x00(%rsi), %xmm0
    movdqu 0x10(%rsi), %xmm1
    movdqu 0x20(%rsi), %xmm2
    movdqu 0x30(%rsi), %xmm3
    movdqu 0x40(%rsi), %xmm4
    movdqu 0x50(%rsi), %xmm5
    sub %r12, %rsp
    sub $8, %rsp
    pushq $0x66                 /* a6 */
    mov $0x11, %esi
    mov $0x22, %edx
    mov $0x33, %ecx
    mov $0x44, %r8d
    mov $0x55, %r9d
    call firmware_call_thunk
    add $16, %rsp
    add %r12, %rsp
    movdqu %xmm0, 0x00(%rbx)
    movdqu %xmm1, 0x10(%rbx)
    movdqu %xmm2, 0x20(%rbx)
    movdqu %xmm3, 0x30(%rbx)
    movdqu %xmm4, 0x40(%rbx)
    movdqu %xmm5, 0x50(%rbx)
    pop %r13
    pop %r12
    pop %rbx
    ret
    .size thunk_with_xmm, . - thunk_with_xmm

    .bss
    .globl thunk_probe_record
    .balign 8
thunk_probe_record:
    .zero 0x40

    .section .note.GNU-stack, "", @progbits
