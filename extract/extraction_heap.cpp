// The extraction's heap: a bump allocator over the 64 KiB that relocated_start
// gives it. Nothing is freed one by one; the heap starts over when the last
// allocation is released.
#include "extract/extraction.h"

extern "C" {
uint8_t *heap_start;
uint8_t *heap_end;
uint8_t *heap_next_free;
int32_t heap_alloc_count;
}

void *heap_alloc(int32_t size)
{
    if (size < 0)
        return nullptr;
    uintptr_t start = reinterpret_cast<uintptr_t>(heap_next_free ? heap_next_free : heap_start);
    uintptr_t block = (start + 3) & ~uintptr_t(3);
    // Stored before the test: a failed request leaves the heap advanced, and
    // every caller stops at the failure.
    heap_next_free = reinterpret_cast<uint8_t *>(block + uintptr_t(size));
    if (heap_next_free >= heap_end)
        return nullptr; // the heap's last byte is never handed out
    ++heap_alloc_count;
    return reinterpret_cast<void *>(block);
}

void heap_release(void *)
{
    if (--heap_alloc_count == 0)
        heap_next_free = heap_start;
}
