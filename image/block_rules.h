// The block's rules that several stages apply: split addresses, the append
// rule of the extra data list and the stale-data ranges. Header-only so the
// 16-bit, 64-bit and host builds all take them as they are.
#pragma once

#include "image/boot_parameter_block.h"

// --- split addresses: value = low + (high << 32) -----------------------------
constexpr uint64_t join_split_address(uint32_t low, uint32_t high) { return uint64_t(low) | (uint64_t(high) << 32); }
constexpr uint32_t split_address_low(uint64_t value) { return uint32_t(value); }
constexpr uint32_t split_address_high(uint64_t value) { return uint32_t(value >> 32); }

inline uint64_t block_command_line_address(const boot_parameter_block &block)
{
    return join_split_address(block.header.command_line_address, block.command_line_address_high);
}
inline uint64_t block_initrd_address(const boot_parameter_block &block)
{
    return join_split_address(block.header.initrd_address, block.initrd_address_high);
}
inline uint64_t block_initrd_size(const boot_parameter_block &block)
{
    return join_split_address(block.header.initrd_size, block.initrd_size_high);
}
inline void set_block_command_line_address(boot_parameter_block &block, uint64_t value)
{
    block.header.command_line_address = split_address_low(value);
    block.command_line_address_high = split_address_high(value);
}
inline void set_block_initrd(boot_parameter_block &block, uint64_t address, uint64_t size)
{
    block.header.initrd_address = split_address_low(address);
    block.initrd_address_high = split_address_high(address);
    block.header.initrd_size = split_address_low(size);
    block.initrd_size_high = split_address_high(size);
}

// --- the extra data list ---------------------------------------------------
// Records are linked by physical address. `record_at` turns such an address
// into something the stage can dereference; on the machine that is the
// identity, host tests pass their own mapping.
template <typename RecordAt>
void append_extra_data_record(boot_parameter_block &block, uint64_t record_address, RecordAt record_at)
{
    extra_data_record *record = record_at(record_address);
    record->next = 0;
    if (block.header.extra_data_list == 0) {
        block.header.extra_data_list = record_address;
        return;
    }
    extra_data_record *tail = record_at(block.header.extra_data_list);
    while (tail->next != 0)
        tail = record_at(tail->next);
    tail->next = record_address;
}

// --- stale data ------------------------------------------------------------
// Ranges cleared, in this order, when stale_data_sentinel is non-zero: a
// loader that copied the image's first sector into its block left image bytes
// in fields it did not fill.
struct block_range {
    uint16_t first;
    uint16_t length;
};
constexpr block_range stale_data_ranges[] = {
    {0x0c0, 256}, {0x1eb, 6}, {0x268, 40}, {0xcd0, 48}, {0xeec, 276},
};
static_assert(stale_data_ranges[4].first + stale_data_ranges[4].length == BLOCK_SIZE, "last range ends the block");
