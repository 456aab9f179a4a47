/*
 * A small kernel as a real link makes one: code at 0x1000000, read-only
 * text, initialised data with a pattern and zero-initialised data, in two
 * PT_LOAD segments (fixture_kernel.ld).
 */
    .code64
    .section .text.entry, "ax", @progbits
    .globl kernel_entry
kernel_entry:
    leaq kernel_text(%rip), %rsi
1:  hlt
    jmp 1b

    .section .rodata, "a", @progbits
kernel_text:
    .rept 400
    .ascii "fixture kernel: segments placed by the extraction, checked by the builder. "
    .endr

    .section .data, "aw", @progbits
kernel_table:
    .set value, 0x9e3779b9
    .rept 8192
    .long value
    .set value, (value * 1103515245 + 12345) & 0xffffffff
    .endr

    .section .bss, "aw", @nobits
kernel_scratch:
    .skip 0x20000

    .section .note.GNU-stack, "", @progbits
