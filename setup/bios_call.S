// bios_call(int interrupt_number, const bios_regs *in, bios_regs *out)
//
// Loads every register from `in`, runs INT n and stores every register the
// BIOS left into `out` (when not null). The interrupt number is the
// immediate byte of the INT instruction below: it is rewritten only when
// the number changes, followed by a jump so that no stale prefetched byte
// runs (Intel SDM vol3 11.6, self-modifying code).
//
// Record layout (bios.h): PUSHAD image, then GS, FS, ES, DS, EFLAGS.
//
// Of the caller's state only what the C calling convention keeps is saved
// (EBX, ESI, EDI, EBP, with FS, GS and EFLAGS): the deepest chains of the
// setup end here, on a stack that may be 512 bytes in all, so every byte
// below the INT is the BIOS's.

    .code16
    .section .text.early, "ax"
    .globl bios_call
bios_call:
    movb 4(%esp), %al
    cmpb %al, bios_call_interrupt_number
    je 1f
    movb %al, bios_call_interrupt_number
    jmp 1f
1:
    pushfl
    pushw %fs
    pushw %gs
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    // Arguments now lie 24 bytes further up: number 28, in 32, out 36.

    subl $44, %esp
    movzwl %sp, %edi
    movl 32+44(%esp), %esi
    movw $11, %cx
    rep movsl                   // the input record onto the stack
    popal                       // EDI ESI EBP (ESP skipped) EBX EDX ECX EAX
    popw %gs
    popw %fs
    popw %es
    popw %ds
    popfl

    .byte 0xcd                  // INT imm8
bios_call_interrupt_number:
    .byte 0

    pushfl                      // the output record image, top down
    pushw %ds
    pushw %es
    pushw %fs
    pushw %gs
    pushal
    cld
    movzwl %sp, %esp
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es

    movl 36+44(%esp), %edi
    andl %edi, %edi
    jz 2f
    movzwl %sp, %esi
    movw $11, %cx
    rep movsl
2:
    addl $44, %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    popw %gs
    popw %fs
    popfl
    retl

    .section .note.GNU-stack, "", @progbits
