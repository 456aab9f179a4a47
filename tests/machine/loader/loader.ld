/*
 * The test loader: a 32-bit ELF that QEMU loads as a Multiboot program. It
 * lives at 96 MiB, out of the way of every L and work area the tests use
 * (they stay below 0x6000000 or start at 2 GiB); QEMU puts the modules
 * (the boot image, the initrd) right after it.
 */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(loader_start)

SECTIONS
{
    . = 0x6000000;
    loader_image_start = .;
    .text : {
        KEEP(*(.multiboot))
        *(.text.start)
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.* COMMON) }
    . = ALIGN(0x1000);
    loader_image_end = .;

    ASSERT(ADDR(.text) == loader_image_start, "the Multiboot header must open the file")

    /DISCARD/ : {
        *(.comment) *(.note .note.*) *(.eh_frame*) *(.got*) *(.interp) *(.dynamic)
    }
}
