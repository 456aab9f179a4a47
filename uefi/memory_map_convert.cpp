// Firmware memory descriptors (UEFI 2.10 s7.2) to address-range entries.
#include "uefi/memory_map_convert.h"

#include "firmware/uefi/efi_types.h"
#include "image/block_rules.h"
#include "uefi/memory.h"

namespace {

constexpr uint32_t e801_memory_kb_on_firmware_roads = 0x8000;
constexpr uint32_t highest_known_firmware_type = uint32_t(efi_memory_type::persistent_memory);

// Range type of each firmware type up to EfiPersistentMemory.
constexpr uint8_t range_type_of[highest_known_firmware_type + 1] = {
    memory_range_reserved,         // EfiReservedMemoryType
    memory_range_usable,           // EfiLoaderCode
    memory_range_usable,           // EfiLoaderData
    memory_range_usable,           // EfiBootServicesCode
    memory_range_usable,           // EfiBootServicesData
    memory_range_reserved,         // EfiRuntimeServicesCode
    memory_range_reserved,         // EfiRuntimeServicesData
    memory_range_usable,           // EfiConventionalMemory
    memory_range_unusable,         // EfiUnusableMemory
    memory_range_acpi_reclaimable, // EfiACPIReclaimMemory
    memory_range_acpi_nvs,         // EfiACPIMemoryNVS
    memory_range_reserved,         // EfiMemoryMappedIO
    memory_range_reserved,         // EfiMemoryMappedIOPortSpace
    memory_range_reserved,         // EfiPalCode
    memory_range_persistent,       // EfiPersistentMemory
};

} // namespace

// Makes one pass over the descriptors in firmware order, without sorting, so two ranges merge only
// when they follow each other in the map. previous points at the last entry written, whether in
// the block or in the extension, which lets a run keep growing after the block's table is full.
void convert_memory_map(boot_parameter_block *block, const memory_map_extension_buffer &extension)
{
    block->e801_memory_kb = e801_memory_kb_on_firmware_roads;

    const firmware_info &info = block->firmware_info;
    auto *map = efi_at<efi_memory_descriptor>(join_split_address(info.fw_memory_map_low, info.fw_memory_map_high));
    uint64_t count = descriptor_count(info.fw_memory_map_size, info.fw_descriptor_size);
    auto *beyond = efi_at<memory_map_entry>(extension.address + EXTRA_DATA_HEADER_SIZE);
    // The test comes first because the unsigned subtraction would wrap for a capacity below the
    // header size and give an enormous room. The division rounds down, so a partial entry at the
    // end is not used.
    uint64_t beyond_room = extension.capacity < EXTRA_DATA_HEADER_SIZE
                               ? 0
                               : (extension.capacity - EXTRA_DATA_HEADER_SIZE) / MEMORY_MAP_ENTRY_SIZE;

    uint64_t written = 0;
    memory_map_entry *previous = nullptr;
    for (uint64_t i = 0; i < count; i++) {
        const efi_memory_descriptor *descriptor = descriptor_at(map, info.fw_descriptor_size, i);
        // This also keeps the table index below in bounds, since the type is whatever number the
        // firmware stored.
        if (descriptor->type > highest_known_firmware_type)
            continue; // dropped; the entry before it may still merge with the next
        uint32_t type = range_type_of[descriptor->type];
        uint64_t length = descriptor->number_of_pages * efi_page_size;
        // The converted types are compared, not the firmware's: EfiLoaderCode at 0x100000 with
        // 0x10 pages ends at 0x110000, and EfiConventionalMemory starting there extends the same
        // usable entry.
        if (previous != nullptr && previous->type == type &&
            previous->base + previous->length == descriptor->physical_start) {
            previous->length += length;
            continue;
        }
        // The running count picks the place: with a capacity of 128, entry 127 is the last in the
        // block and entry 128 becomes beyond[0].
        memory_map_entry *entry;
        if (written < MEMORY_MAP_CAPACITY)
            entry = &block->memory_map[written];
        else if (written - MEMORY_MAP_CAPACITY < beyond_room)
            entry = &beyond[written - MEMORY_MAP_CAPACITY];
        else
            break; // exit_boot sized the extension from this very map: never taken
        entry->base = descriptor->physical_start;
        entry->length = length;
        entry->type = type;
        previous = entry;
        written++;
    }

    // Exactly 128 entries still fit in the block, so no record is linked then. With 130, the
    // block's count stays at 128 and the record carries the other two.
    if (written > MEMORY_MAP_CAPACITY) {
        auto *record = efi_at<extra_data_record>(extension.address);
        record->type = EXTRA_DATA_MEMORY_MAP_EXTENSION;
        // len covers the entries alone, not the record's header, and is how a reader of the list
        // learns their number.
        record->len = uint32_t(MEMORY_MAP_ENTRY_SIZE * (written - MEMORY_MAP_CAPACITY));
        append_extra_data_record(*block, extension.address, efi_at<extra_data_record>);
        block->memory_map_count = MEMORY_MAP_CAPACITY;
    } else {
        // At most 128 here, so the narrowing to eight bits loses nothing; an empty map gives 0.
        block->memory_map_count = uint8_t(written);
    }
}
