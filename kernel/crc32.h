// CRC-32 of IEEE 802.3 (reflected polynomial 0xedb88320), the one gzip and
// zlib compute. Header-only: the kernel checks its segments with it and the
// host tool that seals the kernel computes the same values.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace crc32 {

struct lookup_table {
    uint32_t entries[256];
};

constexpr lookup_table make_lookup_table()
{
    lookup_table table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit)
            c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table.entries[n] = c;
    }
    return table;
}

constexpr lookup_table table = make_lookup_table();

// The running register: start from `start`, finish with `~`.
constexpr uint32_t start = 0xffffffffu;

inline uint32_t update(uint32_t crc, const uint8_t *data, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        crc = table.entries[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    return crc;
}

} // namespace crc32
