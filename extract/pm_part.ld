/*
 * The pm_part: linked at 0 (entry_32bit) once per kernel, by mkbootimage,
 * together with the payload object. Linked as PIE so that any absolute
 * address that would need fixing at run time shows up in .rela.dyn, which
 * must stay empty; the few stored addresses the design relocates itself are
 * written here as data statements.
 *
 * mkbootimage passes, with --defsym:
 *   extract_offset        distance from the target T to the image's copy
 *   kernel_inflated_size  the payload's ISIZE, the room for the output
 *
 *   pm_part offset
 *   0x000  entry_32bit
 *   0x200  entry_64bit            (a jump to the body)
 *   0x210  efi_pe_entry           (PE AddressOfEntryPoint)
 *   0x2a0  body of entry_64bit    (the firmware entries jump here)
 *   0x390  efi_handover_entry
 *   0x3b4  payload: one gzip member
 *          relocated_start, decompress_kernel, zlib, the UEFI stub
 *          read-only data, stored addresses, extraction_gdt, data
 *          image_crc (appended by the builder; the file ends here)
 *   ----   zero_data_start: what the self-copy copies ends here
 *          heap (64 KiB), boot_stack (16 KiB), variables
 *   ----   zero_data_end
 *          identity_page_tables (6 pages, 4 KiB aligned)
 *   ----   image_extent
 */
OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(entry_32bit)

SECTIONS
{
    . = 0;
    .head : {
        pm_part_start = .;
        KEEP(*(.head.entry_32bit))
        ASSERT(. <= 0x200, "entry_32bit runs into entry_64bit");
        . = 0x200;
        KEEP(*(.head.entry_64bit))
        ASSERT(. <= 0x210, "entry_64bit runs into efi_pe_entry");
        . = 0x210;
        KEEP(*(.head.efi_pe_entry))
        ASSERT(. <= 0x2a0, "efi_pe_entry runs into the body of entry_64bit");
        . = 0x2a0;
        KEEP(*(.head.entry_64bit_body))
        ASSERT(. <= 0x390, "the body of entry_64bit runs into efi_handover_entry");
        . = 0x390;
        KEEP(*(.head.efi_handover_entry))
        ASSERT(. <= 0x3b4, "efi_handover_entry runs into the payload");
        . = 0x3b4;
    }

    .payload : {
        payload_start = .;
        KEEP(*(.payload))
        payload_end = .;
    }

    . = ALIGN(64);
    .text : {
        KEEP(*(.text.relocated_start))
        *(.text .text.*)
    }

    .rodata : ALIGN(32) {
        *(.rodata .rodata.*)
    }

    .data : ALIGN(8) {
        /* Values of this image that the entries and relocated_start read. */
        image_constants = .;
        QUAD(extract_offset)
        QUAD(kernel_inflated_size)
        QUAD(payload_end - payload_start)
        /* The table of stored addresses: pm_part offsets, made run-time
         * addresses in the copy by relocated_start. */
        stored_addresses = .;
        QUAD(0) QUAD(0) QUAD(0)
        QUAD(serial_console_port)
        QUAD(boot_parameter_block_ptr)
        QUAD(heap_end)
        QUAD(heap_start)
        stored_addresses_end = .;
        KEEP(*(.data.extraction_gdt))
        KEEP(*(.data.firmware_config))
        *(.data .data.*)
    }

    /* The builder appends image_crc and pads the file to a multiple of 0x20. */
    image_file_end = ALIGN(. + 4, 0x20);
    . = ALIGN(image_file_end, 64);
    zero_data_start = .;

    .bss (NOLOAD) : {
        extraction_heap = .;
        . += 0x10000;
        boot_stack = .;
        . += 0x4000;
        boot_stack_top = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(8);
    }
    zero_data_end = .;

    . = ALIGN(0x1000);
    identity_page_tables = .;
    . += 6 * 0x1000;
    image_extent = .;

    .got : { *(.got) *(.got.plt) }
    .init_array : { *(.init_array*) *(.ctors*) }
    .rela.dyn : { *(.rela.*) }
    ASSERT(SIZEOF(.got) == 0, "the pm_part uses a global offset table")
    ASSERT(SIZEOF(.init_array) == 0, "the pm_part has global constructors")
    ASSERT(SIZEOF(.rela.dyn) == 0, "an absolute address in the pm_part would need run-time relocation")
    ASSERT(payload_start == 0x3b4, "the payload must start at 0x3b4")

    /DISCARD/ : {
        *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.interp)
        *(.comment) *(.note .note.*) *(.eh_frame*) *(.gnu.version*)
    }
}
