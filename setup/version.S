// version_text: a NUL-terminated text for boot loaders, at the fixed place
// that version_text_offset names. No stage reads it.

    .section .version_text, "a"
    .globl version_text
version_text:
    .asciz "boot_image 1.0 x86-64 (real-mode setup for BIOS loaders, protocol 2.13)"

    .section .note.GNU-stack, "", @progbits
