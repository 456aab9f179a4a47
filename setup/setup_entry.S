// setup_entry: where a BIOS boot loader enters the setup, through the
// short jump at offset 0x200 of the setup segment. DS is the setup segment;
// CS:IP may be segment:0x268 or (segment + 0x20):0x68.
//
// Everything this file runs before the signature check (and the routines
// it calls) lies in the early sections, inside the setup sectors that even
// an old loader always loads; the linker script checks that.

#include "image/layout_constants.h"

    .code16
    .section .text.entry, "ax"
    .globl setup_entry
setup_entry:
    movw %ds, %ax
    movw %ax, %es
    cld

    // Stack top, computed on the loader's stack (only its low 16 bits
    // address it in real mode). setup_stack_top(ss == ds, sp, header),
    // register arguments, so that nothing here depends on SS.
    movzwl %sp, %esp
    xorl %eax, %eax
    movw %ss, %cx
    movw %ds, %dx
    cmpw %dx, %cx
    sete %al
    movzwl %sp, %edx
    movl $HDR_SETUP_SECTOR_COUNT, %ecx
    calll setup_stack_top

    movw %ds, %dx
    movw %dx, %ss
    movzwl %ax, %esp
    sti

    // CS := the setup segment, IP := link offset.
    pushw %ds
    pushw $1f
    lretw
1:
    cmpl $SETUP_END_SIGNATURE, setup_end_signature
    jne 2f

    // Clear the zero-initialised data: the block and every variable.
    xorl %eax, %eax
    movw $SETUP_ZERO_DATA_START, %di
    movw $((SETUP_ZERO_DATA_END - SETUP_ZERO_DATA_START) / 4), %cx
    rep stosl

    calll setup_main
    // setup_main does not return.

2:  calll setup_signature_missing

    .section .note.GNU-stack, "", @progbits
