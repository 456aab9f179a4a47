/*
 * The pm_part: linked at 0 (entry_32bit) once per kernel, by mkbootimage,
 * from the preprocessed form of this script (the build runs cpp over it),
 * together with the payload object. Linked as PIE so that any absolute
 * address that would need fixing at run time shows up in .rela.dyn, which
 * must stay empty; the few stored addresses the design relocates itself are
 * written here as data statements.
 *
 * mkbootimage passes, with --defsym:
 *   extract_offset        distance from the target T to the image's copy
 *   kernel_inflated_size  the payload's ISIZE, the room for the output
 *   kernel_memory_size    the kernel's extent once placed (handed on in R9)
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
#include "arch/x86/descriptors.h"
#include "pm_part/pm_part_layout.h"
#include "image/layout_constants.h"
#include "pm_part/firmware_config_layout.h"

#define EXTRACTION_GDT_SIZE 0x30

/* One descriptor of extraction_gdt, in the slot its selector names. */
#define EXTRACTION_GDT_SLOT(selector, descriptor) \
    ASSERT(. - extraction_gdt == (selector), "an extraction_gdt descriptor is out of its slot"); \
    QUAD(descriptor)

/* One word of image_constants, at the offset pm_part_layout.h gives it. */
#define IMAGE_CONSTANT(offset, value) \
    ASSERT(. - image_constants == (offset), "an image_constants word is out of its place"); \
    QUAD(value)

OUTPUT_FORMAT("elf64-x86-64")
OUTPUT_ARCH(i386:x86-64)
ENTRY(entry_32bit)

SECTIONS
{
    . = 0;
    .head : {
        pm_part_start = .;
        KEEP(*(.head.entry_32bit))
        ASSERT(. <= PM_ENTRY_64BIT, "entry_32bit runs into entry_64bit");
        . = PM_ENTRY_64BIT;
        KEEP(*(.head.entry_64bit))
        ASSERT(. <= PM_EFI_PE_ENTRY, "entry_64bit runs into efi_pe_entry");
        . = PM_EFI_PE_ENTRY;
        KEEP(*(.head.efi_pe_entry))
        ASSERT(. <= PM_ENTRY_64BIT_BODY, "efi_pe_entry runs into the body of entry_64bit");
        . = PM_ENTRY_64BIT_BODY;
        KEEP(*(.head.entry_64bit_body))
        ASSERT(. <= PM_EFI_HANDOVER_ENTRY, "the body of entry_64bit runs into efi_handover_entry");
        . = PM_EFI_HANDOVER_ENTRY;
        KEEP(*(.head.efi_handover_entry))
        ASSERT(. <= PM_PAYLOAD_START, "efi_handover_entry runs into the payload");
        . = PM_PAYLOAD_START;
    } =0    /* the gaps between the entries are zero, not no-operation fill */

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

    .data : ALIGN(64) {
        /* Values of this image that the entries and relocated_start read,
         * each asserted at its offset in image_constants. */
        image_constants = .;
        IMAGE_CONSTANT(IMAGE_CONSTANT_EXTRACT_OFFSET, extract_offset)
        IMAGE_CONSTANT(IMAGE_CONSTANT_INFLATED_SIZE, kernel_inflated_size)
        IMAGE_CONSTANT(IMAGE_CONSTANT_PAYLOAD_SIZE, payload_end - payload_start)
        IMAGE_CONSTANT(IMAGE_CONSTANT_KERNEL_MEMORY_SIZE, kernel_memory_size)
        ASSERT(. - image_constants == IMAGE_CONSTANTS_SIZE, "image_constants must hold exactly the words it defines");
        /* The table of stored addresses. It ends where the 64-byte aligned
         * extraction_gdt begins. */
        . = ALIGN(. + STORED_ADDRESSES_SIZE, 64) - STORED_ADDRESSES_SIZE;
        stored_addresses = .;
        QUAD(0) QUAD(0) QUAD(0)
        STORED_ADDRESS_VARIABLES(STORED_ADDRESS_WORD)
        stored_addresses_end = .;
        /* extraction_gdt: slot 0 doubles as the table's own pseudo-descriptor
         * (limit, then the 32-bit base, which entry_32bit rewrites with the
         * run-time address before loading it). */
        extraction_gdt = .;
        SHORT(EXTRACTION_GDT_SIZE - 1)
        ASSERT(. - extraction_gdt == PSEUDO_DESCRIPTOR_BASE, "the pseudo-descriptor's base is misplaced");
        LONG(ABSOLUTE(extraction_gdt))
        ASSERT(. - extraction_gdt == PSEUDO_DESCRIPTOR_32_SIZE, "the pseudo-descriptor's base is 32 bits");
        SHORT(0)
        QUAD(0)
        EXTRACTION_GDT_SLOT(SELECTOR_CODE, FLAT_CODE64_DESCRIPTOR)
        EXTRACTION_GDT_SLOT(SELECTOR_DATA, FLAT_DATA_DESCRIPTOR)
        EXTRACTION_GDT_SLOT(SELECTOR_TSS, NULL_TSS_DESCRIPTOR) QUAD(0)
        extraction_gdt_end = .;
        ASSERT(extraction_gdt_end - extraction_gdt == EXTRACTION_GDT_SIZE, "extraction_gdt: the table's size");

        /* firmware_config_ptr, then the firmware_config record: every word
         * zero but call_thunk, the bridge's link address, and
         * firmware_is_64bit. Written here so that call_thunk needs no
         * run-time relocation; the firmware entries add the run-time base
         * to it once. */
        . = ALIGN(8);
        firmware_config_ptr = .;
        QUAD(0)
        firmware_config = .;
        . = firmware_config + FIRMWARE_CONFIG_CALL_THUNK;
        QUAD(firmware_call_thunk)
        BYTE(1)
        . = firmware_config + FIRMWARE_CONFIG_SIZE;
        *(.data .data.*)

        /* Zero fill up to a multiple of 0x20 with room for image_crc, which
         * the builder writes last into the file's final 4 bytes. */
        . = ALIGN(. + 4, 0x20);
        image_file_end = .;
    }

    /* What the self-copy copies ends where the zero-initialised data begins. */
    .bss (NOLOAD) : ALIGN(64) {
        zero_data_start = .;
        extraction_heap = .;
        . += EXTRACTION_HEAP_SIZE;
        boot_stack = .;
        . += BOOT_STACK_SIZE;
        boot_stack_top = .;
        /* The stored addresses name these; data statements do not keep a
         * section from --gc-sections, so keep them by name. */
        KEEP(*(STORED_ADDRESS_VARIABLES(STORED_ADDRESS_SECTION)))
        *(.bss .bss.* COMMON)
        . = ALIGN(8);
        zero_data_end = .;
    }

    .page_tables (NOLOAD) : ALIGN(0x1000) {
        identity_page_tables = .;
        . += PAGE_TABLE_BYTES;
        image_extent = .;
    }
    ASSERT(extraction_gdt_end - extraction_gdt == EXTRACTION_GDT_SIZE, "extraction_gdt is six slots")
    ASSERT(STORED_ADDRESS_LISTED_WORDS == STORED_ADDRESS_WORDS &&
           stored_addresses_end - stored_addresses == STORED_ADDRESSES_SIZE &&
           extraction_gdt == stored_addresses_end && extraction_gdt % 64 == 0,
           "the stored addresses lie just below the 64-byte aligned extraction_gdt")
#define IN_ZERO_DATA(word, variable) \
    ASSERT(variable >= boot_stack_top && variable < zero_data_end, \
           "the variables of the stored addresses must lie in the zero-initialised data")
    STORED_ADDRESS_VARIABLES(IN_ZERO_DATA)
    ASSERT(firmware_call_thunk > 0 && FIRMWARE_CONFIG_FIRMWARE_IS_64BIT == FIRMWARE_CONFIG_CALL_THUNK + 8,
           "firmware_call_thunk must be in the pm_part, right before firmware_is_64bit")

    .got : { *(.got) *(.got.plt) }
    .init_array : { *(.init_array*) *(.ctors*) }
    .rela.dyn : { *(.rela.*) }
    ASSERT(SIZEOF(.got) == 0, "the pm_part uses a global offset table")
    ASSERT(SIZEOF(.init_array) == 0, "the pm_part has global constructors")
    ASSERT(SIZEOF(.rela.dyn) == 0, "an absolute address in the pm_part would need run-time relocation")
    ASSERT(payload_start == PM_PAYLOAD_START, "the payload must start at its fixed offset")

    /DISCARD/ : {
        *(.dynamic) *(.dynsym) *(.dynstr) *(.hash) *(.gnu.hash) *(.interp)
        *(.comment) *(.note .note.*) *(.eh_frame*) *(.gnu.version*)
    }
}
