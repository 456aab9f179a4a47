/*
 * Compresses the kernel into a complete gzip member in memory, and gives a view of the bare
 * deflate data inside such a member. The header is written first, the deflate data is sized and
 * trimmed, and the trailer is appended last.
 */
#include "tools/mkbootimage/payload.h"

#include <libdeflate.h>
#include <zlib.h>

#include <memory>

#include "tools/mkbootimage/build_error.h"
#include "tools/mkbootimage/image_crc.h"

namespace mkbootimage {

namespace {

constexpr int strongest_level = 12;

// Writes the low byte first, as gzip requires: 0x12345678 becomes 78 56 34 12.
void put_u32(std::vector<uint8_t> &out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

} // namespace

std::vector<uint8_t> make_gzip_member(std::span<const uint8_t> data)
{
    std::unique_ptr<libdeflate_compressor, decltype(&libdeflate_free_compressor)> compressor(
        libdeflate_alloc_compressor(strongest_level), libdeflate_free_compressor);
    if (!compressor)
        throw build_error("libdeflate cannot allocate a compressor");

    // RFC 1952 s2.3: ID1 ID2 CM FLG, MTIME (0: none), XFL, OS.
    std::vector<uint8_t> member = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
    // The bound is the worst case for this input size, so incompressible data still fits. Growing
    // the vector keeps the ten header bytes in place.
    size_t bound = libdeflate_deflate_compress_bound(compressor.get(), data.size());
    member.resize(gzip_header_size + bound);
    size_t length = libdeflate_deflate_compress(compressor.get(), data.data(), data.size(),
                                                member.data() + gzip_header_size, bound);
    if (length == 0)
        throw build_error("libdeflate failed to compress the kernel");
    // The unused room must go before the trailer is appended, or the CRC would not directly follow
    // the deflate data.
    member.resize(gzip_header_size + length);
    put_u32(member, crc32_of(data));
    put_u32(member, static_cast<uint32_t>(data.size())); // ISIZE: the size modulo 2^32
    return member;
}

// The view borrows the member's storage and must not outlive it. The member needs at least 18
// bytes, or the length would wrap; one of 25 bytes yields 7.
std::span<const uint8_t> deflate_data_of(std::span<const uint8_t> member)
{
    return member.subspan(gzip_header_size, member.size() - gzip_header_size - gzip_trailer_size);
}

} // namespace mkbootimage
