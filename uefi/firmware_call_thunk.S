/* firmware_call_thunk: one call from the stub's System V convention into
 * the firmware's Microsoft x64 convention (UEFI 2.10 s2.3.4).
 *
 *   in:  RDI function, RSI a1, RDX a2, RCX a3, R8 a4, R9 a5, [RSP+8] a6
 *   out: RCX a1, RDX a2, R8 a3, R9 a4, [RSP+0x20] a5, [RSP+0x28] a6
 *
 * The stack while the firmware runs, lowest address first:
 *
 *   rsp + 0x00  shadow space, 32 bytes (the firmware's to use)
 *   rsp + 0x20  a5
 *   rsp + 0x28  a6
 *   rsp + 0x30  xmm0 ... xmm5        (6 x 16 bytes)
 *   rsp + 0x90  CR0 before the call
 *   rsp + 0x98  the caller's RSP
 *   ...         alignment padding, then the caller's frame
 *
 * RBX, RBP and R12-R15 survive in both conventions, RDI and RSI are
 * callee-saved in the firmware's, so only the stack pointer needs keeping.
 * xmm0-xmm5 are scratch for the firmware but may carry the caller's values. */
#include "machine/cr0_seam.h"

#define SAVE_AREA 0x70
#define CALL_FRAME 0x30

    .section .text.firmware_call_thunk, "axR", @progbits
    .globl firmware_call_thunk
    .hidden firmware_call_thunk
    .type firmware_call_thunk, @function
    .balign 16
firmware_call_thunk:
    mov %rsp, %rax
    sub $SAVE_AREA, %rsp
    and $-16, %rsp
    mov %rax, 0x68(%rsp)
    cr0_save_and_clear_ts 0x60(%rsp)
    movdqa %xmm0, 0x00(%rsp)
    movdqa %xmm1, 0x10(%rsp)
    movdqa %xmm2, 0x20(%rsp)
    movdqa %xmm3, 0x30(%rsp)
    movdqa %xmm4, 0x40(%rsp)
    movdqa %xmm5, 0x50(%rsp)

    sub $CALL_FRAME, %rsp
    mov 8(%rax), %r10           /* a6, the caller's first stack argument */
    mov %r9, 0x20(%rsp)         /* a5 */
    mov %r10, 0x28(%rsp)
    mov %r8, %r9                /* a4 */
    mov %rcx, %r8               /* a3 */
    mov %rsi, %rcx              /* a1; a2 stays in RDX */
    call *%rdi
    add $CALL_FRAME, %rsp

    movdqa 0x00(%rsp), %xmm0
    movdqa 0x10(%rsp), %xmm1
    movdqa 0x20(%rsp), %xmm2
    movdqa 0x30(%rsp), %xmm3
    movdqa 0x40(%rsp), %xmm4
    movdqa 0x50(%rsp), %xmm5
    cr0_restore 0x60(%rsp)
    mov 0x68(%rsp), %rsp
    ret
    .size firmware_call_thunk, . - firmware_call_thunk

    .section .note.GNU-stack, "", @progbits
