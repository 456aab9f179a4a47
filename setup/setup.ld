/*
 * Link of the boot sector and the setup_part: one real-mode segment whose
 * offsets equal image offsets. The C preprocessor runs over this file, so
 * every fixed offset comes from image/layout_constants.h.
 *
 *   0x0000  boot_sector_stub code (to 0x2e), its message at 0x40-0x81
 *   0x0082  PE headers and boot_header: zero here, written by the builder
 *   0x0268  setup_entry, early code, the rest of the code, read-only data
 *   0x3300  version_text, the formatter's and the A20 code, initialised data
 *   0x3dd8  setup_end_signature, zero to 0x3ddf
 *   0x3de0  dummy_reloc_block, the last 32 bytes of the file
 *   0x3de0  in memory: zero-initialised data over the reloc block,
 *           boot_parameter_block at 0x40d0, up to 0x50f0; heap after it
 */

#include "image/layout_constants.h"

OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(setup_entry)

/* An old loader reads four setup sectors whatever the header says. */
EARLY_CODE_LIMIT = SETUP_PART_FILE_OFFSET + 4 * SECTOR_SIZE;
SETUP_PART_END = PM_PART_FILE_OFFSET;
RELOC_BLOCK_SIZE = 0x20;

/* Words of the loaded boot sector and header that the code reads in place. */
old_cmdline_magic = 0x20;
old_cmdline_offset = 0x22;
loaded_boot_header = HDR_SETUP_SECTOR_COUNT;

SECTIONS
{
    . = 0;
    .boot_sector : {
        KEEP(*(.boot_sector))
        . = SETUP_ENTRY_OFFSET;
    } = 0

    .text SETUP_ENTRY_OFFSET : {
        KEEP(*(.text.entry))
        KEEP(*(.text.early))
        KEEP(*(.rodata.early))
        setup_early_end = .;
        *(EXCLUDE_FILE(*format.cpp.o *a20*.cpp.o) .text EXCLUDE_FILE(*format.cpp.o *a20*.cpp.o) .text.*)
    }

    .rodata : {
        *(.rodata .rodata.*)
    }
    setup_before_version_end = .;

    .version VERSION_TEXT_FILE_OFFSET : {
        KEEP(*(.version_text))
    }

    /* The formatter's and the A20 code fill the room after version_text. */
    .text_after_version : {
        *format.cpp.o(.text .text.*)
        *a20*.cpp.o(.text .text.*)
    }

    .data : {
        *(.data .data.*)
    }
    setup_initialised_end = .;

    .signature SETUP_END_SIGNATURE_OFFSET : {
        setup_end_signature = .;
        LONG(SETUP_END_SIGNATURE)
        LONG(0)
    }

    .reloc DUMMY_RELOC_BLOCK_OFFSET : {
        dummy_reloc_block = .;
        LONG(DUMMY_RELOC_BLOCK_OFFSET + 10)   /* page: the byte after its 10 bytes */
        LONG(10)                              /* block size: header + one entry */
        SHORT(0)                              /* one absolute (skipped) entry */
        . = RELOC_BLOCK_SIZE;
    } = 0

    .bss SETUP_ZERO_DATA_START (NOLOAD) : {
        setup_zero_data_start = .;
        *(.bss .bss.* COMMON)
        setup_variables_end = .;
        . = SETUP_BLOCK_OFFSET - SETUP_ZERO_DATA_START;
        KEEP(*(.setup_block))
        setup_block_end = .;
        *(.bss_after_block)
        setup_after_block_end = .;
        . = SETUP_ZERO_DATA_END - SETUP_ZERO_DATA_START;
        setup_zero_data_end = .;
    }

    /DISCARD/ : {
        *(.note.GNU-stack) *(.comment) *(.eh_frame) *(.note .note.*)
    }

    .got : { *(.got) *(.got.plt) }
    .plt : { *(.plt) *(.plt.*) }
    .rel.dyn : { *(.rel.*) *(.rela.*) }
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
}

ASSERT(boot_sector_stub == 0, "boot_sector_stub must open the sector")
ASSERT(boot_sector_stub_end <= 0x2f, "boot_sector_stub code runs into e_lfanew")
ASSERT(boot_sector_message == 0x40, "the stub's message must start at 0x40")
ASSERT(boot_sector_message_end == 0x82, "the stub's message must end before the PE signature at 0x82")
ASSERT(setup_entry == SETUP_ENTRY_OFFSET, "setup_entry must be the target of setup_jump")
ASSERT(setup_early_end <= EARLY_CODE_LIMIT, "the code before the signature check must lie in the first four setup sectors")
ASSERT(setup_before_version_end <= VERSION_TEXT_FILE_OFFSET, "setup code and read-only data run into version_text: the setup is too large")
ASSERT(version_text == VERSION_TEXT_FILE_OFFSET, "version_text misplaced")
ASSERT(setup_initialised_end <= SETUP_END_SIGNATURE_OFFSET, "setup data run into setup_end_signature: the setup is too large")
ASSERT(setup_end_signature == SETUP_END_SIGNATURE_OFFSET, "setup_end_signature misplaced")
ASSERT(dummy_reloc_block == DUMMY_RELOC_BLOCK_OFFSET, "dummy_reloc_block misplaced")
ASSERT(dummy_reloc_block + RELOC_BLOCK_SIZE == SETUP_PART_END, "the setup_part must fill its 30 sectors exactly")
ASSERT(setup_zero_data_start == SETUP_ZERO_DATA_START, "zero-initialised data misplaced")
ASSERT(setup_variables_end <= SETUP_BLOCK_OFFSET, "setup variables run into the boot_parameter_block")
ASSERT(setup_block == SETUP_BLOCK_OFFSET, "boot_parameter_block misplaced")
ASSERT(setup_block_end == SETUP_BLOCK_OFFSET + BLOCK_SIZE, "boot_parameter_block size")
ASSERT(setup_after_block_end <= SETUP_ZERO_DATA_END, "variables after the block run into the heap")
ASSERT(setup_zero_data_end == SETUP_ZERO_DATA_END, "zero-initialised data run past the heap start")
ASSERT(SIZEOF(.got) == 0, "no GOT in the setup")
ASSERT(SIZEOF(.plt) == 0, "no PLT in the setup")
ASSERT(SIZEOF(.rel.dyn) == 0, "no relocations in the setup")
ASSERT(SIZEOF(.init_array) == 0, "no global constructors in the setup")
