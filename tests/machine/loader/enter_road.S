// The loader's last steps on each road: its own descriptor table, then
// entry_32bit in flat 32-bit protected mode, or long mode and entry_64bit.
#include "arch/x86/control_registers.h"
#include "image/layout_constants.h"
#include "tests/machine/loader/road_selectors.h"

    .section .text.enter_road, "ax"
    .code32

// [[noreturn]] void enter_entry_32bit(uint32_t entry, uint32_t block,
//                                     uint32_t data_selector, const void *gdtr)
    .globl enter_entry_32bit
enter_entry_32bit:
    mov 4(%esp), %edi
    mov 8(%esp), %esi
    mov 12(%esp), %edx
    mov 16(%esp), %eax
    lgdt (%eax)
    ljmp $SELECTOR_CODE, $1f
1:  mov %dx, %ds
    mov %dx, %es
    mov %dx, %ss
    mov %dx, %fs
    mov %dx, %gs
    xor %eax, %eax
    xor %ebx, %ebx
    xor %ecx, %ecx
    xor %edx, %edx
    xor %ebp, %ebp
    jmp *%edi

// [[noreturn]] void enter_long_mode(const long_mode_handoff *handoff)
// CR4 (with PAE), CR3 and EFER (with LME) first, then CR0 with PG: that
// activates long mode (Intel SDM vol3 10.8.5); the far jump to the 64-bit
// code selector leaves compatibility mode.
    .globl enter_long_mode
enter_long_mode:
    mov 4(%esp), %ebx
    lgdt HANDOFF_GDTR(%ebx)
    mov HANDOFF_CR4(%ebx), %eax
    mov %eax, %cr4
    mov HANDOFF_CR3(%ebx), %eax
    mov %eax, %cr3
    mov $MSR_EFER, %ecx
    mov HANDOFF_EFER(%ebx), %eax
    xor %edx, %edx
    wrmsr
    mov HANDOFF_CR0(%ebx), %eax
    mov %eax, %cr0
    ljmp $LOADER_SELECTOR_CODE64, $long_mode_trampoline

    .section .note.GNU-stack, "", @progbits
