/*
 * A stand-in for relocated_start, for the extraction's link check: it only
 * reaches decompress_kernel, so --gc-sections keeps exactly what the
 * extraction, its zlib and the library bring.
 */
    .section .text.relocated_start, "ax", @progbits
    .code64
    .globl relocated_start
relocated_start:
    call decompress_kernel
    jmp *%rax

    .section .note.GNU-stack, "", @progbits
