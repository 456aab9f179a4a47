/*
 * The extraction linked on its own the way the pm_part is linked (PIE,
 * --gc-sections): whatever survives must need no run-time relocation and no
 * GOT, and the variables the pm_part's stored addresses name must be
 * zero-initialised data. Preprocessed like the pm_part's script.
 */
#include "pm_part/pm_part_layout.h"

OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(relocated_start)

SECTIONS
{
    . = 0;
    .text : {
        KEEP(*(.text.relocated_start))
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    .bss (NOLOAD) : {
        bss_start = .;
        KEEP(*(STORED_ADDRESS_VARIABLES(STORED_ADDRESS_SECTION)))
        *(.bss .bss.* COMMON)
        bss_end = .;
    }

    .got : { *(.got) *(.got.plt) }
    .init_array : { *(.init_array*) *(.ctors*) }
    .rela.dyn : { *(.rela.*) }
    ASSERT(SIZEOF(.got) == 0, "the extraction uses a global offset table")
    ASSERT(SIZEOF(.init_array) == 0, "the extraction has global constructors")
    ASSERT(SIZEOF(.rela.dyn) == 0, "the extraction holds an absolute address that would need run-time relocation")
#define IN_ZERO_DATA(word, variable) \
    ASSERT(variable >= bss_start && variable < bss_end, "the variables of the stored addresses must be zero-initialised data")
    STORED_ADDRESS_VARIABLES(IN_ZERO_DATA)

    /DISCARD/ : {
        *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.interp)
        *(.comment) *(.note .note.*) *(.eh_frame*) *(.gnu.version*)
    }
}
