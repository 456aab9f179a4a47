// The look at what the loader handed over, made by the body of entry_64bit
// in the loaded image before the self-copy writes anything of the work area
// but its own stack. The console cannot speak yet (its variables are the
// copy's), so the verdict rides into the copy and decompress_kernel reports
// it once the console is open.
#include "extract/extraction.h"
#include "image/work_area.h"
#include "machine/linear_memory.h"

uint32_t handover_verdict;

namespace {

// Everything the loader handed over is identity-mapped on every road.
struct identity_memory {
    bool read(uint64_t address, void *destination, uint32_t size) const
    {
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
