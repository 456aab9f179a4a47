// The PE32+ headers of the image (PE/COFF s2-s4): the COFF file header, the
// optional header with its data directories and the section table. Only
// what the image uses is named.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mkbootimage::pe {

// Four bytes including both zeros, held as an array and not as a string, so no extra terminator is
// counted in its size.
inline constexpr uint8_t signature[4] = {'P', 'E', 0, 0};
// The offset in the file of the 32-bit field that says where the PE signature starts.
inline constexpr size_t dos_lfanew_offset = 0x3c; // PE/COFF s3.1: e_lfanew
inline constexpr uint16_t machine_amd64 = 0x8664;
// Marks the 64-bit form of the optional header, which has an 8-byte image_base and no base_of_data
// field.
inline constexpr uint16_t magic_pe32plus = 0x020b;
inline constexpr uint16_t subsystem_efi_application = 10;

// PE/COFF s3.3.2
inline constexpr uint16_t file_executable_image = 0x0002;
inline constexpr uint16_t file_line_numbers_stripped = 0x0004;
inline constexpr uint16_t file_debug_stripped = 0x0200;

// PE/COFF s4.1
inline constexpr uint32_t section_code = 0x00000020;
inline constexpr uint32_t section_initialized_data = 0x00000040;
inline constexpr uint32_t section_uninitialized_data = 0x00000080;
// The alignment is a number in bits 20 to 23, not a set of flags: n stands for 2^(n-1) bytes. Here
// n is 1, giving 1 byte; below it is 5, giving 16. Two alignment values must therefore not be
// combined with OR.
inline constexpr uint32_t section_align_1 = 0x00100000;
inline constexpr uint32_t section_align_16 = 0x00500000;
inline constexpr uint32_t section_discardable = 0x02000000;
inline constexpr uint32_t section_not_paged = 0x08000000;
inline constexpr uint32_t section_execute = 0x20000000;
inline constexpr uint32_t section_read = 0x40000000;
inline constexpr uint32_t section_write = 0x80000000;

// Sizes the array at the end of optional_header, so changing it changes that struct's size and
// breaks its assertion below.
inline constexpr unsigned data_directory_count = 6;

// Packing gives the headers an alignment of 1, so they can sit at any byte offset in the image.
struct __attribute__((packed)) coff_file_header {
    uint16_t machine;
    uint16_t number_of_sections;
    uint32_t time_date_stamp;
    uint32_t pointer_to_symbol_table;
    uint32_t number_of_symbols;
    // Covers the data directories too; readers add it to the end of this header to find the
    // section table.
    uint16_t size_of_optional_header;
    uint16_t characteristics;
};

struct __attribute__((packed)) data_directory {
    uint32_t virtual_address;
    uint32_t size;
};

// The fixed fields take 0x70 bytes and the six directories 8 bytes each, 0xa0 in all.
struct __attribute__((packed)) optional_header {
    uint16_t magic;
    uint8_t major_linker_version;
    uint8_t minor_linker_version;
    uint32_t size_of_code;
    uint32_t size_of_initialized_data;
    uint32_t size_of_uninitialized_data;
    uint32_t address_of_entry_point;
    uint32_t base_of_code;
    uint64_t image_base;
    uint32_t section_alignment;
    uint32_t file_alignment;
    uint16_t major_operating_system_version;
    uint16_t minor_operating_system_version;
    uint16_t major_image_version;
    uint16_t minor_image_version;
    uint16_t major_subsystem_version;
    uint16_t minor_subsystem_version;
    uint32_t win32_version_value;
    uint32_t size_of_image;
    uint32_t size_of_headers;
    uint32_t check_sum;
    uint16_t subsystem;
    uint16_t dll_characteristics;
    uint64_t size_of_stack_reserve;
    uint64_t size_of_stack_commit;
    uint64_t size_of_heap_reserve;
    uint64_t size_of_heap_commit;
    uint32_t loader_flags;
    // Tells a reader how many directory entries follow, so it has to agree with the array's
    // length.
    uint32_t number_of_rva_and_sizes;
    data_directory data_directories[data_directory_count];
};

struct __attribute__((packed)) section_header {
    // Padded with zeros when shorter; a name of exactly 8 characters has no terminator, so it must
    // not be read as a C string.
    char name[8];
    // The size in memory. Where it exceeds size_of_raw_data, the loader fills the rest with zeros.
    uint32_t virtual_size;
    uint32_t virtual_address;
    uint32_t size_of_raw_data;
    uint32_t pointer_to_raw_data;
    uint32_t pointer_to_relocations;
    uint32_t pointer_to_linenumbers;
    uint16_t number_of_relocations;
    uint16_t number_of_linenumbers;
    uint32_t characteristics;
};

// These pin the layout at compile time: a field added, dropped or resized would shift the later
// ones, and firmware would read the wrong values.
static_assert(sizeof(coff_file_header) == 20);
static_assert(sizeof(optional_header) == 0xa0);
static_assert(offsetof(optional_header, address_of_entry_point) == 0x10);
static_assert(offsetof(optional_header, image_base) == 0x18);
static_assert(offsetof(optional_header, size_of_image) == 0x38);
static_assert(offsetof(optional_header, subsystem) == 0x44);
static_assert(offsetof(optional_header, number_of_rva_and_sizes) == 0x6c);
static_assert(sizeof(section_header) == 40);

} // namespace mkbootimage::pe
