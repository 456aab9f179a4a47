// The payload: the kernel as one gzip member (RFC 1952 s2.3) with FLG 0,
// MTIME 0, XFL 2 (strongest compression), OS 3 (Unix), raw deflate data from
// libdeflate at its strongest level, and the trailer CRC32 and ISIZE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mkbootimage {

// The extraction skips exactly these 10 bytes before the deflate data when
// FLG is 0; it never reads the 8-byte trailer.
inline constexpr size_t gzip_header_size = 10;
inline constexpr size_t gzip_trailer_size = 8;

std::vector<uint8_t> make_gzip_member(std::span<const uint8_t> data);

// The deflate data of a member made by make_gzip_member.
std::span<const uint8_t> deflate_data_of(std::span<const uint8_t> member);

} // namespace mkbootimage
