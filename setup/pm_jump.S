// The last step of the setup: real mode to 32-bit protected mode, then a
// jump to entry_32bit (Intel SDM vol3 9.9.1).
//
// pm_jump(u32 entry, u32 block_linear_address), called from real mode
// with flat_gdt loaded. pm32_landing runs with the flat segments of
// flat_gdt and enters `entry` with EAX = entry, ESI = the block,
// EBX = ECX = EDX = EBP = EDI = 0, ESP the same stack as a linear address.

#include "arch/x86/control_registers.h"
#include "image/layout_constants.h"

    .code16
    .section .text.pm_jump, "ax"
    .globl pm_jump
pm_jump:
    movl 4(%esp), %eax          // entry
    movl 8(%esp), %esi          // the block, for entry_32bit

    // The far jump's offset is a segment offset in the image; make it linear.
    xorl %ebx, %ebx
    movw %cs, %bx
    shll $4, %ebx
    addl %ebx, pm32_landing_pointer
    jmp 1f                      // no stale prefetched bytes of the patched jump
1:
    movw $SELECTOR_DATA, %cx
    movw $SELECTOR_TSS, %di
    movl %cr0, %edx
    orb $CR0_PE, %dl            // the other CR0 bits stay
    movl %edx, %cr0

    .byte 0x66, 0xea            // ljmpl $SELECTOR_CODE, $pm32_landing (+ base)
pm32_landing_pointer:
    .long pm32_landing
    .word SELECTOR_CODE

    .code32
pm32_landing:
    movl %ecx, %ds
    movl %ecx, %es
    movl %ecx, %fs
    movl %ecx, %gs
    movl %ecx, %ss
    addl %ebx, %esp             // the same stack through the flat segment
    ltr %di
    xorl %ecx, %ecx
    xorl %edx, %edx
    xorl %ebx, %ebx
    xorl %ebp, %ebp
    xorl %edi, %edi
    lldt %cx
    jmpl *%eax

    .code16
    // call_real_mode_switch_hook(u32 far_pointer): the loader's routine,
    // entered with a 16-bit far call and left with a far return. The hook
    // is 16-bit code that may leave DF set (bios_call's copies run upwards)
    // or junk in the high half of ESP (the compiled code addresses its
    // stack through all of ESP): both are set right before anything else
    // runs.
    .globl call_real_mode_switch_hook
call_real_mode_switch_hook:
    pushal
    pushw %ds
    pushw %es
    lcallw *(2 + 2 + 32 + 4)(%esp)
    cld
    movzwl %sp, %esp
    popw %es
    popw %ds
    popal
    retl

    .section .note.GNU-stack, "", @progbits
