// Fake physical memory for code that reads by linear address or through FS.
// Tests reset it, place bytes at chosen addresses, run the code under test and
// look at the bytes and at what was read. Reads outside every placed region
// return 0 and are counted as stray; a real-mode offset above 0xFFFF (a
// segment-limit fault on the machine) is counted as well.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

struct fake_physical_memory {
    std::map<uint64_t, std::vector<uint8_t>> regions; // first address -> bytes
    uint16_t fs = 0;
    uint64_t reads = 0;
    uint64_t lowest_read = UINT64_MAX;
    uint64_t highest_read = 0;
    uint64_t stray_accesses = 0;
    uint64_t segment_limit_faults = 0;

    void reset() { *this = fake_physical_memory{}; }
    // A region of `bytes`, or of `count` copies of `value`; regions must not overlap.
    void place(uint64_t address, std::string_view bytes);
    void fill(uint64_t address, size_t count, uint8_t value);
    // The byte at address inside a placed region, or null.
    uint8_t *find(uint64_t address);

    uint8_t read8(uint64_t address);
    void write8(uint64_t address, uint8_t value);
};

extern fake_physical_memory fake_memory;
