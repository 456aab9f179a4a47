// Reading the firmware memory map (UEFI 2.10 s7.2 GetMemoryMap).
#include "uefi/firmware_call.h"
#include "uefi/memory.h"

namespace {
// The first guess, and the slack added to every size the firmware asks for:
// the pool allocation for the buffer may itself add descriptors.
constexpr uint64_t first_map_size = 0x500;
constexpr uint64_t map_slack = 0x28;
} // namespace

// On success *map_size is the number of bytes the firmware wrote, not the capacity of the buffer.
// It and *descriptor_size are working storage for each pass, so they change on failure too, while
// *map is written only on success.
efi_status fetch_memory_map(efi_memory_descriptor **map, uint64_t *map_size, uint64_t *descriptor_size,
                            uint32_t *descriptor_version, uint64_t *map_key)
{
    uint64_t size = first_map_size;
    for (;;) {
        // Added on every pass, the first included: the loop opens with 0x500 + 0x28 = 0x528 bytes,
        // and if the firmware then asks for 0x600, the next buffer has 0x628.
        size += map_slack;
        *map_size = size;
        void *buffer = nullptr;
        efi_status status = boot_services::allocate_pool(size, &buffer);
        if (efi_failed(status))
            return status;

        // Locals take these two answers because the firmware needs somewhere to write them even
        // when the caller passed null.
        uint64_t key = 0;
        uint32_t version = 0;
        *descriptor_size = 0;
        status = boot_services::get_memory_map(map_size, buffer, &key, descriptor_size, &version);
        if (status == efi_status::buffer_too_small) {
            (void)boot_services::free_pool(buffer);
            size = *map_size;
            continue;
        }
        if (efi_failed(status)) {
            (void)boot_services::free_pool(buffer);
            return status;
        }
        // The key stands for the map as it is at this moment; a later allocation or free can
        // change the map and make the key stale.
        if (map_key != nullptr)
            *map_key = key;
        if (descriptor_version != nullptr)
            *descriptor_version = version;
        *map = static_cast<efi_memory_descriptor *>(buffer);
        return efi_status::success;
    }
}

uint64_t lowest_writeback_base()
{
    efi_memory_descriptor *map = nullptr;
    uint64_t map_size = 0, descriptor_size = 0;
    if (efi_failed(fetch_memory_map(&map, &map_size, &descriptor_size, nullptr, nullptr)))
        return ~uint64_t(0);
    // Starting at all ones makes the minimum search also give the "none" answer when no descriptor
    // matches.
    uint64_t lowest = ~uint64_t(0);
    uint64_t count = descriptor_count(map_size, descriptor_size);
    for (uint64_t i = 0; i < count; i++) {
        const efi_memory_descriptor *d = descriptor_at(map, descriptor_size, i);
        // Only the attribute is tested, not the type, so a region that is reserved or in use
        // counts as well.
        if ((d->attribute & efi_memory_wb) != 0 && d->physical_start < lowest)
            lowest = d->physical_start;
    }
    (void)boot_services::free_pool(map);
    return lowest;
}
