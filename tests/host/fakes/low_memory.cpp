/*
 * Probes doubling addresses from 1 GiB with mmap and keeps the first one granted exactly.
 */
#include "tests/host/fakes/low_memory.h"

#include <sys/mman.h>

uint8_t *map_low_memory(size_t size)
{
    for (uint64_t address = 0x40000000; address < 0x100000000000; address <<= 1) {
        void *p = mmap(reinterpret_cast<void *>(address), size, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (p == reinterpret_cast<void *>(address))
            return static_cast<uint8_t *>(p);
        // A kernel that does not know MAP_FIXED_NOREPLACE takes the address as a hint and may map
        // elsewhere; that mapping is released before the next try.
        if (p != MAP_FAILED)
            munmap(p, size);
    }
    return nullptr;
}
