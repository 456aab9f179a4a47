/*
 * Fills the PE32+ headers into a caller's boot sector so that UEFI firmware can load the image as
 * an EFI application. section() builds one section table entry; write_pe_headers() assembles the
 * COFF header, optional header and four sections as local structs, then copies them one after
 * another behind the signature. Sizes and addresses come from the fixed layout constants and from
 * image_values, whose run_size, file_size, pm_part_size and efi_pe_entry have to be final before
 * the call.
 */
#include "tools/mkbootimage/pe_headers.h"

#include <cstring>

#include "image/layout_constants.h"
#include "tools/mkbootimage/pe_format.h"

namespace mkbootimage {

namespace {

constexpr uint32_t size_of_headers = SECTOR_SIZE;
// 0x3e00 - 0x3de0 = 0x20 bytes, so .reloc ends exactly where .text begins.
constexpr uint32_t reloc_size = PM_PART_FILE_OFFSET - DUMMY_RELOC_BLOCK_OFFSET;

pe::section_header section(const char *name, uint32_t virtual_size, uint32_t address, uint32_t raw_size,
                           uint32_t characteristics)
{
    pe::section_header header{};
    // strncpy pads a short name with zeros; a name that fills the field gets no terminator, which
    // the section table permits.
    std::strncpy(header.name, name, sizeof header.name);
    header.virtual_size = virtual_size;
    header.virtual_address = address;
    header.size_of_raw_data = raw_size;
    // A section without file data, here .bss, gets file pointer 0; the others reuse their address
    // as file offset.
    header.pointer_to_raw_data = raw_size ? address : 0;
    header.characteristics = characteristics;
    return header;
}

} // namespace

void write_pe_headers(std::span<uint8_t, 0x200> sector, const image_values &values)
{
    uint32_t lfanew = pe_signature_offset;
    // 0x82 is not a multiple of 4, so the headers behind it are unaligned; everything is copied
    // bytewise instead of written through typed pointers.
    std::memcpy(&sector[pe::dos_lfanew_offset], &lfanew, sizeof lfanew);
    std::memcpy(&sector[pe_signature_offset], pe::signature, sizeof pe::signature);

    pe::coff_file_header coff{};
    coff.machine = pe::machine_amd64;
    coff.number_of_sections = 4;
    // 1 although there is no symbol table: the value this format has always carried.
    coff.number_of_symbols = 1;
    coff.size_of_optional_header = sizeof(pe::optional_header);
    coff.characteristics = pe::file_executable_image | pe::file_line_numbers_stripped | pe::file_debug_stripped;

    // Unsigned, so run_size must not be below file_size. .bss then starts at file_size and ends at
    // run_size, the SizeOfImage below.
    uint32_t bss_size = values.run_size - values.file_size;
    pe::optional_header optional{};
    optional.magic = pe::magic_pe32plus;
    optional.major_linker_version = 0x02; // no reader; kept as the format has it
    optional.minor_linker_version = 0x14;
    optional.size_of_code = values.file_size - size_of_headers; // all three sections with file data
    optional.size_of_uninitialized_data = bss_size;
    // efi_pe_entry counts from the pm_part's start; adding the pm_part's file offset makes it an
    // RVA.
    optional.address_of_entry_point = PM_PART_FILE_OFFSET + values.efi_pe_entry;
    optional.base_of_code = SETUP_PART_FILE_OFFSET;
    // The firmware places the image at a multiple of load_alignment.
    optional.section_alignment = IMAGE_LOAD_ALIGNMENT;
    optional.file_alignment = 0x20;
    optional.size_of_image = values.run_size;
    optional.size_of_headers = size_of_headers;
    optional.subsystem = pe::subsystem_efi_application;
    // The directory entries themselves stay zero from the value-initialisation above.
    optional.number_of_rva_and_sizes = pe::data_directory_count;

    // ImageBase 0 and every section at its file offset: file offsets are RVAs.
    const pe::section_header sections[4] = {
        section(".setup", DUMMY_RELOC_BLOCK_OFFSET - SETUP_PART_FILE_OFFSET, SETUP_PART_FILE_OFFSET,
                DUMMY_RELOC_BLOCK_OFFSET - SETUP_PART_FILE_OFFSET,
                pe::section_code | pe::section_align_16 | pe::section_execute | pe::section_read),
        section(".reloc", reloc_size, DUMMY_RELOC_BLOCK_OFFSET, reloc_size,
                pe::section_initialized_data | pe::section_align_1 | pe::section_discardable | pe::section_read),
        // Also the pm_part's writable data: the firmware stub and entry_32bit write there.
        section(".text", values.pm_part_size, PM_PART_FILE_OFFSET, values.pm_part_size,
                pe::section_code | pe::section_align_16 | pe::section_execute | pe::section_read),
        section(".bss", bss_size, values.file_size, 0,
                pe::section_uninitialized_data | pe::section_not_paged | pe::section_read | pe::section_write),
    };

    uint8_t *at = &sector[pe_signature_offset + sizeof pe::signature];
    std::memcpy(at, &coff, sizeof coff);
    at += sizeof coff;
    std::memcpy(at, &optional, sizeof optional);
    at += sizeof optional;
    std::memcpy(at, sections, sizeof sections);
    // 0x82 + 4 + 0x14 + 0xa0 + 4 * 0x28 = 0x1da: a further section or data directory breaks this
    // sum and has to fit in the sector.
    static_assert(pe_signature_offset + 4 + sizeof(pe::coff_file_header) + sizeof(pe::optional_header) +
                      4 * sizeof(pe::section_header) ==
                  pe_headers_end);
}

} // namespace mkbootimage
