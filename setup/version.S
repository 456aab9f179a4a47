// version_text: a NUL-terminated text for boot loaders, at the fixed place
// that version_text_offset names. No stage reads it. BOOT_IMAGE_VERSION is
// the project's version, from the build.

    .section .version_text, "a"
    .globl version_text
version_text:
    .ascii "boot_image ", BOOT_IMAGE_VERSION
    .asciz " x86-64 (real-mode setup for BIOS loaders, protocol 2.13)"

    .section .note.GNU-stack, "", @progbits
