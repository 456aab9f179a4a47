// What the extraction requires of the kernel proper, checked before the
// builder writes anything. The extraction inflates the ELF file to T and
// moves each PT_LOAD segment from T + p_offset to T + p_paddr - 0x1000000
// with ascending copies in table order, reading only e_phoff, e_phnum and
// p_type, p_offset, p_paddr, p_filesz; it trusts the build for the rest.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/mkbootimage/elf_format.h"

namespace mkbootimage {

struct load_segment {
    unsigned index;       // in the program header table
    uint64_t source;      // p_offset: where inflation leaves it, from T
    uint64_t destination; // p_paddr - 0x1000000: where it is moved, from T
    uint64_t file_size;
    uint64_t memory_end; // p_paddr + p_memsz - 0x1000000
};

struct kernel_facts {
    uint64_t file_size;                 // ISIZE, the output room of the extraction
    uint64_t destination_end;           // highest end of a moved segment, from T
    uint64_t memory_end;                // highest end of a segment in memory, from T
    std::vector<load_segment> segments; // in table order
};

// The largest kernel file: ISIZE and the extraction's output room are
// 32-bit header and gzip words.
inline constexpr uint64_t max_kernel_file_size = 0xffffffff;

kernel_facts check_kernel(std::span<const uint8_t> elf);

// "the kernel's PT_LOAD segment at program header <index>", for messages.
std::string kernel_segment_name(unsigned index);

// The moved segments must end below the copy at T + extract_offset, whose
// stack, heap and page tables stay in use until the kernel proper runs.
void check_destinations_below_copy(const kernel_facts &kernel, uint64_t extract_offset);

} // namespace mkbootimage
