// The large kernel's bulk content (see tools/make_bulk_data.cpp), one piece
// in each segment. The kernel never reads it; its segment checks cover it.
    .section .text.bulk, "ax"
    .incbin "bulk_random_code.bin"

    .section .rodata.bulk, "a"
    .incbin "bulk_text.bin"
    .incbin "bulk_tables.bin"

    .section .data.bulk, "aw"
    .incbin "bulk_random_data.bin"

    .section .note.GNU-stack, "", @progbits
