// Copies between the setup segment and the segment in FS, in the order and
// units of memcpy: 4-byte units upwards, then the last bytes.
#include "lib/freestanding.h"
#include "machine/fs_segment.h"

namespace freestanding {

namespace {
static_assert(sizeof(memcpy_unit) == 4, "the FS copies move 4-byte units");
using unaligned_unit = memcpy_unit __attribute__((may_alias, aligned(1)));
} // namespace

void *copy_from_fs_segment(void *dst, uint32_t src_offset, copy_size n)
{
    auto *d = static_cast<unsigned char *>(dst);
    for (; n >= sizeof(memcpy_unit); n -= sizeof(memcpy_unit)) {
        *reinterpret_cast<unaligned_unit *>(d) = fs_read32(src_offset);
        d += sizeof(memcpy_unit);
        src_offset += sizeof(memcpy_unit);
    }
    for (; n != 0; --n)
        *d++ = fs_read8(src_offset++);
    return dst;
}

uint32_t copy_to_fs_segment(uint32_t dst_offset, const void *src, copy_size n)
{
    const uint32_t start = dst_offset;
    const auto *s = static_cast<const unsigned char *>(src);
    for (; n >= sizeof(memcpy_unit); n -= sizeof(memcpy_unit)) {
        fs_write32(dst_offset, *reinterpret_cast<const unaligned_unit *>(s));
        s += sizeof(memcpy_unit);
        dst_offset += sizeof(memcpy_unit);
    }
    for (; n != 0; --n)
        fs_write8(dst_offset++, *s++);
    return start;
}

} // namespace freestanding
