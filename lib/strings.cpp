// Byte comparisons and string lengths. Bytes compare as unsigned values.
#include "lib/freestanding.h"

namespace freestanding {

// Stops at the first difference and tells only whether there is one, not which side is greater.
int mem_differs(const void *a, const void *b, copy_size n)
{
    const auto *x = static_cast<const unsigned char *>(a);
    const auto *y = static_cast<const unsigned char *>(b);
    for (; n != 0; --n)
        if (*x++ != *y++)
            return 1;
    return 0;
}

int str_compare(const char *a, const char *b)
{
    const auto *x = reinterpret_cast<const unsigned char *>(a);
    const auto *y = reinterpret_cast<const unsigned char *>(b);
    // Testing *x for NUL is enough, as both bytes are equal by then. "ab" against "abc" stops at
    // NUL and 'c' and returns -99.
    while (*x == *y && *x != 0) {
        ++x;
        ++y;
    }
    return int(*x) - int(*y);
}

int str_compare_n(const char *a, const char *b, size_t n)
{
    const auto *x = reinterpret_cast<const unsigned char *>(a);
    const auto *y = reinterpret_cast<const unsigned char *>(b);
    for (; n != 0; --n, ++x, ++y) {
        if (*x != *y)
            return *x < *y ? -1 : 1;
        // Both strings end here, so nothing behind their NULs is read even when n is larger.
        if (*x == 0)
            break;
    }
    return 0;
}

size_t str_length(const char *s)
{
    size_t length = 0;
    while (s[length] != 0)
        ++length;
    return length;
}

size_t str_length_max(const char *s, size_t max)
{
    size_t length = 0;
    // The limit is tested first, so s[max] is never read and text without a NUL is allowed.
    while (length < max && s[length] != 0)
        ++length;
    return length;
}

const char *str_find(const char *haystack, const char *needle)
{
    const size_t needle_length = str_length(needle);
    if (needle_length == 0)
        return haystack;
    // left is the number of bytes from haystack to its NUL; once the needle no longer fits, the
    // search ends. For "b" in "abc", left 3 fails and left 2 matches at the second byte.
    for (size_t left = str_length(haystack); left >= needle_length; --left, ++haystack)
        if (!mem_differs(haystack, needle, static_cast<copy_size>(needle_length)))
            return haystack;
    return nullptr;
}

} // namespace freestanding
