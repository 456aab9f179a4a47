// The extraction's work area [T, T + run_size) and what a loader handed over
// inside it. The self-copy, the page tables and the inflation overwrite that
// area, so an initrd, a command line or an extra data record there would
// reach the kernel corrupted; every stage that can still tell the user looks
// before anything is written there. Header-only: the setup, the extraction,
// the UEFI stub and the host tests take it as it is.
#pragma once

#include "image/block_rules.h"

// T: the pm_part's load address rounded up to load_alignment (its low 32
// bits less one, widened with zeros), and never below MIN_LOAD_ADDRESS.
constexpr uint64_t extraction_target(uint64_t load_address, uint32_t alignment)
{
    const uint64_t mask = uint32_t(alignment - 1);
    const uint64_t target = (load_address + mask) & ~mask;
    return target < MIN_LOAD_ADDRESS ? MIN_LOAD_ADDRESS : target;
}

// Whether [first, first + size) shares a byte with [area_start, area_end);
// written so that no sum can wrap.
template <typename Address>
constexpr bool overlaps_work_area(Address first, Address size, Address area_start, Address area_end)
{
    if (size == 0 || first >= area_end)
        return false;
    return first >= area_start || area_start - first < size;
}

// Real extra data lists hold a handful of records. A list that has not ended
// after this many is cyclic (a record linking back to itself or to an earlier
// one: every record of it has been looked at by then) or absurdly long; the
// walk stops there and leaves the rest alone, as it leaves a record out of
// reach, rather than spin forever on a list the kernel would walk no better.
constexpr uint32_t extra_data_record_limit = 1024;

// What the loader handed over inside the work area: the first one found.
enum class overwritten_handover : uint32_t {
    none = 0,
    initrd = 1,
    command_line = 2,
    extra_data = 3,
};

// The fatal texts, for the setup's and the extraction's own framing.
constexpr const char *overwritten_handover_message(overwritten_handover found)
{
    switch (found) {
    case overwritten_handover::initrd: return "Initrd lies in the kernel's work area";
    case overwritten_handover::command_line: return "Command line lies in the kernel's work area";
    case overwritten_handover::extra_data: return "Extra data record lies in the kernel's work area";
    case overwritten_handover::none: break;
    }
    return "";
}

// Looks at the initrd, the command line (up to its NUL) and every record of
// the extra data list, up to extra_data_record_limit. `memory.read(address, destination, size)` copies
// bytes by physical address and returns false for bytes the stage cannot
// reach; what lies beyond them is left to a later stage to judge. Nothing
// inside the area itself is ever read: a record or a command line that
// starts there is judged by its address alone, so the verdict holds even
// where part of the area has been written already.
//
// `Address` is the width the stage works in. The 16-bit setup takes
// uint32_t and the low halves of the split addresses alone: the high halves
// lie outside boot_header, all that a BIOS loader fills, so in the setup's
// block they are 0; a record beyond 4 GiB is out of its reach. With
// stale_data_sentinel set the high halves are stale image bytes, which the
// extraction clears: they count as 0 there too, as the kernel will see them.
template <typename Address, typename Memory>
overwritten_handover find_overwritten_handover(const boot_parameter_block &block, Address area_start, Address area_end,
                                               Memory &memory)
{
    const bool high_halves = sizeof(Address) > sizeof(uint32_t) && block.stale_data_sentinel == 0;
    const Address initrd = high_halves ? Address(block_initrd_address(block)) : block.header.initrd_address;
    const Address initrd_size = high_halves ? Address(block_initrd_size(block)) : block.header.initrd_size;
    if (overlaps_work_area(initrd, initrd_size, area_start, area_end))
        return overwritten_handover::initrd;

    const Address command_line =
        high_halves ? Address(block_command_line_address(block)) : block.header.command_line_address;
    if (command_line != 0 && command_line < area_end) {
        if (command_line >= area_start)
            return overwritten_handover::command_line;
        // Below the area: its NUL must come before the area starts (a byte out
        // of reach leaves the question to a later stage).
        bool settled_below = false;
        for (Address at = command_line; at < area_start && !settled_below; ++at) {
            uint8_t byte = 0;
            settled_below = !memory.read(at, &byte, 1) || byte == 0;
        }
        if (!settled_below)
            return overwritten_handover::command_line;
    }

    uint64_t next = block.header.extra_data_list;
    for (uint32_t records = 0; next != 0 && records < extra_data_record_limit; ++records) {
        const Address record = Address(next);
        if (record != next) // beyond what the stage can address
            break;
        if (overlaps_work_area(record, Address(EXTRA_DATA_HEADER_SIZE), area_start, area_end))
            return overwritten_handover::extra_data;
        extra_data_record header;
        if (!memory.read(record, &header, EXTRA_DATA_HEADER_SIZE))
            break;
        // A length that would pass the top of Address reaches to the top.
        const Address size = header.len > Address(~Address(0)) - EXTRA_DATA_HEADER_SIZE
                                 ? Address(~Address(0))
                                 : Address(EXTRA_DATA_HEADER_SIZE + header.len);
        if (overlaps_work_area(record, size, area_start, area_end))
            return overwritten_handover::extra_data;
        next = header.next;
    }
    return overwritten_handover::none;
}
