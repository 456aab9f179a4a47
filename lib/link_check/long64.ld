/* The library's 64-bit objects linked as the pm_part links them: PIE, with
 * nothing that would need a run-time relocation or a GOT. */
OUTPUT_FORMAT("elf64-x86-64")
ENTRY(link_check_entry_long64)

SECTIONS
{
    . = 0;
    .text : { *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss : { *(.bss .bss.* COMMON) }

    .got : { *(.got) *(.got.plt) }
    .init_array : { *(.init_array*) *(.ctors*) }
    .rela.dyn : { *(.rela.*) }
    ASSERT(SIZEOF(.got) == 0, "the 64-bit library uses a global offset table")
    ASSERT(SIZEOF(.init_array) == 0, "the 64-bit library has global constructors")
    ASSERT(SIZEOF(.rela.dyn) == 0, "an absolute address in the 64-bit library would need run-time relocation")

    /DISCARD/ : {
        *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.interp)
        *(.comment) *(.note .note.*) *(.eh_frame*) *(.gnu.version*)
    }
}
