// The look at what the loader handed over, made by the body of entry_64bit
// in the loaded image before the self-copy. By then the work area holds this
// stage's stack and, on the BIOS and 32-bit roads, the identity page tables
// that entry_32bit wrote in the copy's place; the verdict stays sound because
// nothing inside the area is read. The console cannot speak yet (its
// variables are the copy's), so the verdict rides into the copy and
// decompress_kernel reports it once the console is open.
#include "extract/extraction.h"
#include "image/work_area.h"
#include "machine/linear_memory.h"

uint32_t handover_verdict;

namespace {

constexpr uint64_t four_gib = uint64_t(1) << 32;

// Only the first 4 GiB are sure to be mapped: entry_32bit maps no more, and
// the 64-bit road's loader promises nothing beyond the image. A byte at or
// above 4 GiB is out of reach (a read there could fault with no IDT, a
// reset). The work area starts below 4 GiB (entry_32bit_address has 32
// bits) and on any real machine ends there too, so a record up there is not
// overwritten; what goes unexamined is a list that comes back below from
// such a record, and the part of an area that a huge run_size carries past
// 4 GiB.
struct identity_memory {
    bool read(uint64_t address, void *destination, uint32_t size) const
    {
        if (address >= four_gib || size > four_gib - address)
            return false;
        auto *bytes = static_cast<uint8_t *>(destination);
        for (uint32_t i = 0; i < size; ++i)
            bytes[i] = linear_read8(address + i);
        return true;
    }
};

} // namespace

uint32_t check_handover_before_copy(const boot_parameter_block *block, uint64_t area_start, uint64_t area_end)
{
    identity_memory memory;
    return uint32_t(find_overwritten_handover(*block, area_start, area_end, memory));
}

void report_handover_verdict()
{
    const auto found = overwritten_handover(handover_verdict);
    if (found != overwritten_handover::none)
        fatal_error(overwritten_handover_message(found));
}

bool command_line_intact() { return overwritten_handover(handover_verdict) != overwritten_handover::command_line; }
