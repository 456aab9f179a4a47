// The kernel's entry, at the first byte of its text (physical 0x1000000 as
// linked, T at run time). Every address is RIP-relative: the kernel runs
// wherever the boot image placed it.
#include "arch/x86/control_registers.h"
#include "kernel/entry_state.h"
#include "kernel/segment_table.h"

    .section .text.entry, "ax"
    .code64
    .globl kernel_entry
kernel_entry:
    // Registers first, before any of them changes.
    mov %rax, entry_state + ENTRY_RAX(%rip)
    mov %rbx, entry_state + ENTRY_RBX(%rip)
    mov %rbp, entry_state + ENTRY_RBP(%rip)
    mov %rsi, entry_state + ENTRY_RSI(%rip)
    mov %rsp, entry_state + ENTRY_RSP(%rip)
    mov %r9, entry_state + ENTRY_R9(%rip)
    // RFLAGS through the handed-over stack: RSP is already recorded.
    pushfq
    popq entry_state + ENTRY_RFLAGS(%rip)

    // Segment registers: MOV from Sreg with REX.W zero-extends (Intel SDM vol2 MOV).
    mov %cs, %rax
    mov %rax, entry_state + ENTRY_CS(%rip)
    mov %ds, %rax
    mov %rax, entry_state + ENTRY_DS(%rip)
    mov %es, %rax
    mov %rax, entry_state + ENTRY_ES(%rip)
    mov %ss, %rax
    mov %rax, entry_state + ENTRY_SS(%rip)
    mov %fs, %rax
    mov %rax, entry_state + ENTRY_FS(%rip)
    mov %gs, %rax
    mov %rax, entry_state + ENTRY_GS(%rip)

    mov %cr0, %rax
    mov %rax, entry_state + ENTRY_CR0(%rip)
    mov %cr3, %rax
    mov %rax, entry_state + ENTRY_CR3(%rip)
    mov %cr4, %rax
    mov %rax, entry_state + ENTRY_CR4(%rip)
    mov $MSR_EFER, %ecx
    rdmsr
    shl $32, %rdx
    or %rdx, %rax
    mov %rax, entry_state + ENTRY_EFER(%rip)

    sgdt entry_state + ENTRY_GDTR(%rip)
    sidt entry_state + ENTRY_IDTR(%rip)
    xor %eax, %eax
    str %ax
    mov %rax, entry_state + ENTRY_TR(%rip)
    xor %eax, %eax
    sldt %ax
    mov %rax, entry_state + ENTRY_LDTR(%rip)

    lea kernel_entry(%rip), %rax
    mov %rax, entry_state + ENTRY_LOAD_ADDRESS(%rip)

    // From here on the kernel's own stack; its zero data needs no clearing,
    // it is file bytes that the image placed.
    cld
    lea kernel_stack_top(%rip), %rsp
    lea entry_state(%rip), %rdi
    call kernel_main
1:  cli
    hlt
    jmp 1b

    .section .scratch.entry_state, "aw"
    .balign 16
    .globl entry_state
    .hidden entry_state
entry_state:
    .zero ENTRY_STATE_SIZE

    .section .segment_table, "aw"
    .balign 16
    .globl sealed_segment_table
    .hidden sealed_segment_table
sealed_segment_table:
    .zero SEGMENT_TABLE_SIZE /* filled by seal_segments after the link */

    .section .note.GNU-stack, "", @progbits
