// The C memcpy and memset of the machine builds: the compiler emits calls to
// them for aggregate copies and clears, and zlib calls memcpy. Host builds
// leave these to the C library.
#include "lib/freestanding.h"

extern "C" void *memcpy(void *dst, const void *src, size_t n)
{
    return freestanding::memcpy(dst, src, static_cast<freestanding::copy_size>(n));
}

extern "C" void *memset(void *dst, int value, size_t n) { return freestanding::memset(dst, value, n); }
