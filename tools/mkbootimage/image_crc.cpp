#include "tools/mkbootimage/image_crc.h"

#include <zlib.h>

#include <algorithm>

namespace mkbootimage {

uint32_t crc32_of(std::span<const uint8_t> bytes)
{
    uLong crc = crc32(0, Z_NULL, 0);
    while (!bytes.empty()) {
        // zlib takes a uInt length.
        size_t chunk = std::min<size_t>(bytes.size(), 1u << 30);
        crc = crc32(crc, bytes.data(), static_cast<uInt>(chunk));
        bytes = bytes.subspan(chunk);
    }
    return static_cast<uint32_t>(crc);
}

void write_image_crc(std::span<uint8_t> file)
{
    // ~CRC is the register before its final inversion; feeding the register
    // its own value clears it, and the final inversion then gives all ones.
    uint32_t value = ~crc32_of(file.first(file.size() - 4));
    for (int i = 0; i < 4; ++i)
        file[file.size() - 4 + i] = static_cast<uint8_t>(value >> (8 * i));
}

} // namespace mkbootimage
