// memcpy and memset. The build sets the unit memcpy moves (library_mode.h).
#include "lib/freestanding.h"

namespace freestanding {

namespace {
// Units are loaded and stored through a packed may_alias record, so memcpy is
// valid on objects of any type and at any alignment. (An aligned(1) alias of
// the integer type is not enough: clang ignores it and assumes the integer's
// own alignment.)
struct __attribute__((packed, may_alias)) unaligned_unit {
    memcpy_unit value;
};
static_assert(alignof(unaligned_unit) == 1 && sizeof(unaligned_unit) == sizeof(memcpy_unit));
} // namespace

// Each unit is loaded whole before it is stored, in ascending order: with dst
// below src no store reaches a byte that is still to be read.
void *memcpy(void *dst, const void *src, copy_size n)
{
    auto *d = static_cast<unsigned char *>(dst);
    const auto *s = static_cast<const unsigned char *>(src);
    for (; n >= sizeof(memcpy_unit); n -= sizeof(memcpy_unit)) {
        const memcpy_unit unit = reinterpret_cast<const unaligned_unit *>(s)->value;
        reinterpret_cast<unaligned_unit *>(d)->value = unit;
        d += sizeof(memcpy_unit);
        s += sizeof(memcpy_unit);
    }
    for (; n != 0; --n)
        *d++ = *s++;
    return dst;
}

void *memset(void *dst, int value, size_t n)
{
    auto *d = static_cast<unsigned char *>(dst);
    for (; n != 0; --n)
        *d++ = static_cast<unsigned char>(value);
    return dst;
}

} // namespace freestanding
