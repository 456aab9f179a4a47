/*
 * Keeps fake memory as a map of byte regions in one global object and serves linear and FS
 * accesses from it. An FS offset becomes a linear address in fs_linear, then goes through read8 or
 * write8, which look the byte up with find. The FS value and the counters sit in the same object,
 * so a reset clears them together with the bytes.
 */
#include "tests/host/fakes/fake_physical_memory.h"

#include <algorithm>

#include "machine/fs_segment.h"
#include "machine/linear_memory.h"

fake_physical_memory fake_memory;

void fake_physical_memory::place(uint64_t address, std::string_view bytes)
{
    regions[address].assign(bytes.begin(), bytes.end());
}

void fake_physical_memory::fill(uint64_t address, size_t count, uint8_t value)
{
    regions[address].assign(count, value);
}

uint8_t *fake_physical_memory::find(uint64_t address)
{
    // upper_bound gives the first region above address, so only the one before it can hold the
    // byte. With 4 bytes placed at 0x100, 0x103 has offset 3 and is found; 0x104 has offset 4 and
    // gives null.
    auto region = regions.upper_bound(address);
    if (region == regions.begin())
        return nullptr;
    --region;
    const uint64_t offset = address - region->first;
    return offset < region->second.size() ? &region->second[offset] : nullptr;
}

uint8_t fake_physical_memory::read8(uint64_t address)
{
    ++reads;
    lowest_read = std::min(lowest_read, address);
    highest_read = std::max(highest_read, address);
    const uint8_t *byte = find(address);
    if (!byte) {
        ++stray_accesses;
        return 0;
    }
    return *byte;
}

void fake_physical_memory::write8(uint64_t address, uint8_t value)
{
    if (uint8_t *byte = find(address))
        *byte = value;
    else
        ++stray_accesses;
}

uint8_t linear_read8(uint64_t address) { return fake_memory.read8(address); }

namespace {
uint64_t fs_linear(uint32_t offset)
{
    if (offset > 0xFFFF)
        ++fake_memory.segment_limit_faults;
    // An offset past the limit is counted, then wraps: FS 0xB800 with offset 0x10021 gives
    // 0xB8021.
    return uint64_t(fake_memory.fs) * 16 + (offset & 0xFFFF);
}
} // namespace

uint16_t fs_selector() { return fake_memory.fs; }
void load_fs(uint16_t selector) { fake_memory.fs = selector; }
uint8_t fs_read8(uint32_t offset) { return fake_memory.read8(fs_linear(offset)); }

uint32_t fs_read32(uint32_t offset)
{
    uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i)
        value |= uint32_t(fs_read8(offset + i)) << (8 * i);
    return value;
}

void fs_write8(uint32_t offset, uint8_t value) { fake_memory.write8(fs_linear(offset), value); }

void fs_write32(uint32_t offset, uint32_t value)
{
    for (unsigned i = 0; i < 4; ++i)
        fs_write8(offset + i, uint8_t(value >> (8 * i)));
}
