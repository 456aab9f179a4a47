// The memory routines that the compiler may call on its own.
#include <stddef.h>
#include <stdint.h>

extern "C" {

void *memcpy(void *dst, const void *src, size_t n)
{
    auto *d = static_cast<uint8_t *>(dst);
    const auto *s = static_cast<const uint8_t *>(src);
    while (n--)
        *d++ = *s++;
    return dst;
}

void *memmove(void *dst, const void *src, size_t n)
{
    auto *d = static_cast<uint8_t *>(dst);
    const auto *s = static_cast<const uint8_t *>(src);
    // An overlap with dst below src works because memcpy above copies upward.
    if (d <= s || d >= s + n)
        return memcpy(dst, src, n);
    // Downward, so with dst = src + 1, s[2] is read before d[1] overwrites it.
    while (n--)
        d[n] = s[n];
    return dst;
}

void *memset(void *dst, int value, size_t n)
{
    auto *d = static_cast<uint8_t *>(dst);
    // Only the low byte of value counts: 0x1ff fills with 0xff.
    while (n--)
        *d++ = uint8_t(value);
    return dst;
}
}
