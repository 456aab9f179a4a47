// 64-bit code of the loader: reached by the far jump of enter_long_mode with
// EBX = the long_mode_handoff. Copies the command line above 4 GiB when the
// loader was asked to put it there (only long mode reaches that memory), then
// enters entry_64bit with RSI = the block.
#include "tests/machine/loader/road_selectors.h"

    .section .text.long_mode_trampoline, "ax"
    .code64
    .globl long_mode_trampoline
long_mode_trampoline:
    mov $LOADER_SELECTOR_DATA, %eax
    mov %ax, %ds
    mov %ax, %es
    mov %ax, %ss
    mov %ax, %fs
    mov %ax, %gs
    mov %ebx, %ebx
    mov HANDOFF_COPY_LENGTH(%rbx), %rcx
    mov HANDOFF_COPY_SOURCE(%rbx), %rsi
    mov HANDOFF_COPY_DESTINATION(%rbx), %rdi
    rep movsb
    mov HANDOFF_ENTRY(%rbx), %rax
    mov HANDOFF_BLOCK(%rbx), %rsi
    xor %ebx, %ebx
    jmp *%rax

    .section .note.GNU-stack, "", @progbits
