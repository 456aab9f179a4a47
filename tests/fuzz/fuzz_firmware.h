// The fake firmware of the UEFI host tests, kept for a whole fuzzing run:
// one region of real host memory in its map, and every run started from the
// same map and empty records.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/host/uefi/fakes/fake_firmware.h"

class fuzz_firmware {
public:
    explicit fuzz_firmware(uint64_t pages);

    // The map as it was at the start, the records emptied, the region filled.
    void begin_run(uint8_t fill);
    // What every run must leave: no firmware rule broken, CR0 as it was, no
    // pool block held; and pages only as the caller says.
    void check_end_of_run(size_t pages_held) const;

    bool in_region(uint64_t address, uint64_t size) const
    {
        return address >= region && size <= region_bytes && address - region <= region_bytes - size;
    }
    uint8_t *region_bytes_at(uint64_t address) const { return efi_at<uint8_t>(address); }

    fake_firmware firmware;
    uint64_t region = 0;
    uint64_t region_bytes = 0;

private:
    std::vector<efi_memory_descriptor> initial_map_;
};
