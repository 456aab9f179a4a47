// The per-kernel link of the pm_part: the pm_part's objects and the payload
// object under the pm_part linker script, which places the payload at its
// fixed offset and builds this image's values into the code after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mkbootimage {

struct link_request {
    std::string ld;
    std::filesystem::path linker_script;
    std::filesystem::path pm_part_object;
    std::filesystem::path work_directory;
    std::span<const uint8_t> payload;
    uint64_t extract_offset;
    uint64_t inflated_size;      // the payload's ISIZE: the output room
    uint64_t kernel_memory_size; // the kernel's extent once placed, handed on to it
};

// pm_part offsets from the linked ELF's symbols.
struct pm_part_layout {
    uint64_t payload_start;
    uint64_t payload_end;
    uint64_t file_end; // the file's end: image_crc is its last 4 bytes
    uint64_t zero_data_start;
    uint64_t zero_data_end;
    uint64_t boot_stack_top;
    uint64_t identity_page_tables;
    uint64_t image_extent;
    uint64_t stored_addresses;
    uint64_t efi_pe_entry;
    uint64_t efi_handover_entry;
    std::optional<uint64_t> image_constants; // the values built into the code
    std::optional<uint64_t> extraction_gdt;
};

struct linked_pm_part {
    std::vector<uint8_t> bytes; // pm_part offsets 0 to file_end, image_crc still 0
    pm_part_layout layout;
    std::vector<uint8_t> elf; // the linked ELF, with its symbols
};

linked_pm_part link_pm_part(const link_request &request);

} // namespace mkbootimage
