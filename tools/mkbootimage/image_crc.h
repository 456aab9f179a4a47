// CRC-32 as gzip and zlib compute it (RFC 1952 s8: reflected polynomial
// 0xedb88320, initial value and final inversion 0xffffffff).
#pragma once

#include <cstdint>
#include <span>

namespace mkbootimage {

uint32_t crc32_of(std::span<const uint8_t> bytes);

// image_crc for a file whose last 4 bytes are to hold it: the NOT of the
// CRC-32 of everything before it, so that the CRC-32 of the whole file,
// trailer included, is 0xffffffff.
void write_image_crc(std::span<uint8_t> file);

} // namespace mkbootimage
