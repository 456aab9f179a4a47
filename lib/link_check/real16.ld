/* The library's 16-bit objects in one real-mode segment. */
OUTPUT_FORMAT("elf32-i386")
ENTRY(link_check_entry_real16)

SECTIONS
{
    . = 0;
    .text : { *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.* COMMON) }
    .init_array : { *(.init_array*) *(.ctors*) }
    ASSERT(. <= 0x10000, "the 16-bit library does not fit one segment")
    ASSERT(SIZEOF(.init_array) == 0, "the 16-bit library has global constructors")

    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame*) }
}
