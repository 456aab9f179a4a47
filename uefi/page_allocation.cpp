// Page allocations at addresses chosen from the memory map: first fit in
// map order, or the highest fit below a limit.
#include "uefi/firmware_call.h"
#include "uefi/memory.h"

namespace {

constexpr uint64_t least_alignment = efi_page_size;

uint64_t raised_alignment(uint64_t alignment) { return alignment < least_alignment ? least_alignment : alignment; }

bool is_free_region_of(const efi_memory_descriptor *d, uint64_t pages)
{
    return d->type == uint32_t(efi_memory_type::conventional_memory) && d->number_of_pages >= pages;
}

uint64_t region_end(const efi_memory_descriptor *d) { return d->physical_start + d->number_of_pages * efi_page_size; }

// [address, address + size) lies below end (overflow-safe).
bool fits_below(uint64_t address, uint64_t size, uint64_t end) { return address <= end && size <= end - address; }

// The highest candidate below `limit`, 0 when none: the aligned start of the
// last `size` bytes of a free region cut at the limit.
uint64_t highest_candidate(efi_memory_descriptor *map, uint64_t count, uint64_t descriptor_size, uint64_t size,
                           uint64_t alignment, uint64_t limit)
{
    uint64_t pages = page_count(size);
    uint64_t best = 0;
    for (uint64_t i = 0; i < count; i++) {
        const efi_memory_descriptor *d = descriptor_at(map, descriptor_size, i);
        if (!is_free_region_of(d, pages))
            continue;
        uint64_t start = d->physical_start;
        uint64_t end = region_end(d);
        if (end > limit)
            end = limit;
        if (!fits_below(start, size, end))
            continue;
        uint64_t candidate = (end - size) & ~(alignment - 1);
        if (candidate == 0 || candidate < start || candidate <= best)
            continue;
        best = candidate;
    }
    return best;
}

} // namespace

efi_status alloc_pages_lowest(uint64_t size, uint64_t alignment, uint64_t *address)
{
    efi_memory_descriptor *map = nullptr;
    uint64_t map_size = 0, descriptor_size = 0;
    efi_status status = fetch_memory_map(&map, &map_size, &descriptor_size, nullptr, nullptr);
    if (efi_failed(status))
        return status;

    alignment = raised_alignment(alignment);
    uint64_t pages = page_count(size);
    uint64_t count = descriptor_count(map_size, descriptor_size);
    for (uint64_t i = 0; i < count; i++) {
        const efi_memory_descriptor *d = descriptor_at(map, descriptor_size, i);
        if (!is_free_region_of(d, pages))
            continue;
        uint64_t start = d->physical_start;
        // Rounded up; a region at 0 starts its candidates at the alignment,
        // since address 0 reads as "no allocation" everywhere.
        uint64_t candidate = start == 0 ? alignment : ((start - 1) | (alignment - 1)) + 1;
        if (candidate < start || !fits_below(candidate, size, region_end(d)))
            continue;
        if (efi_failed(boot_services::allocate_pages_at(candidate, pages)))
            continue;
        *address = candidate;
        (void)boot_services::free_pool(map);
        return efi_status::success;
    }
    (void)boot_services::free_pool(map);
    return efi_status::not_found;
}

efi_status alloc_pages_highest_below(uint64_t size, uint64_t alignment, uint64_t *address, uint64_t limit)
{
    efi_memory_descriptor *map = nullptr;
    uint64_t map_size = 0, descriptor_size = 0;
    efi_status status = fetch_memory_map(&map, &map_size, &descriptor_size, nullptr, nullptr);
    if (efi_failed(status))
        return status;

    alignment = raised_alignment(alignment);
    uint64_t count = descriptor_count(map_size, descriptor_size);
    // A refused candidate becomes the new limit, so every rescan of the same
    // map finds a strictly lower one, until there is none.
    for (;;) {
        uint64_t best = highest_candidate(map, count, descriptor_size, size, alignment, limit);
        if (best == 0) {
            (void)boot_services::free_pool(map);
            return efi_status::not_found;
        }
        if (!efi_failed(boot_services::allocate_pages_at(best, page_count(size)))) {
            *address = best;
            (void)boot_services::free_pool(map);
            return efi_status::success;
        }
        limit = best;
    }
}

void free_pages_rounded(uint64_t size, uint64_t address)
{
    if (size == 0)
        return;
    (void)boot_services::free_pages(address, page_count(size));
}
