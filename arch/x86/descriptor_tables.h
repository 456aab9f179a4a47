// Segment descriptors and descriptor-table pointers (Intel SDM vol3 3.4.5,
// 3.5.1), built by constexpr functions so that no descriptor byte is typed
// by hand.
#pragma once

#include <stdint.h>

namespace setup {

// The 6-byte operand of LGDT/LIDT with a 32-bit operand size.
struct __attribute__((packed)) descriptor_table_pointer {
    uint16_t limit;
    uint32_t base;
};
static_assert(sizeof(descriptor_table_pointer) == 6);

// Access byte: present, ring 0, and the type.
inline constexpr uint8_t descriptor_code_execute_read_accessed = 0x9b;
inline constexpr uint8_t descriptor_data_read_write_accessed = 0x93;
inline constexpr uint8_t descriptor_tss32_available = 0x89;
// Flags nibble: G (4 KiB granularity) and D/B (32-bit).
inline constexpr uint8_t descriptor_flags_4k_32bit = 0xc;
inline constexpr uint8_t descriptor_flags_bytes = 0x0;

constexpr uint64_t segment_descriptor(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags)
{
    return (uint64_t(limit & 0xffff)) | (uint64_t(base & 0xffffff) << 16) | (uint64_t(access) << 40) |
           (uint64_t((limit >> 16) & 0xf) << 48) | (uint64_t(flags & 0xf) << 52) | (uint64_t(base >> 24) << 56);
}

} // namespace setup
