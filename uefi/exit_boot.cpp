// The exit from boot services (UEFI 2.10 s7.4 ExitBootServices).
#include "uefi/exit_boot.h"

#include "image/block_rules.h"
#include "uefi/console.h"
#include "uefi/firmware_call.h"
#include "uefi/memory.h"

namespace {

uint64_t extension_size(uint64_t descriptors)
{
    return EXTRA_DATA_HEADER_SIZE + MEMORY_MAP_ENTRY_SIZE * (descriptors - MEMORY_MAP_CAPACITY);
}

void fill_firmware_info(firmware_info *info, const firmware_config_record *config, uint64_t map, uint64_t map_size,
                        uint64_t descriptor_size, uint32_t descriptor_version)
{
    info->fw_loader_signature = FIRMWARE_LOADER_SIGNATURE_KX64;
    info->fw_system_table_low = split_address_low(config->system_table);
    info->fw_system_table_high = split_address_high(config->system_table);
    info->fw_descriptor_size = uint32_t(descriptor_size);
    info->fw_descriptor_version = descriptor_version;
    info->fw_memory_map_low = split_address_low(map);
    info->fw_memory_map_high = split_address_high(map);
    info->fw_memory_map_size = uint32_t(map_size);
}

// A failure before the exit gives back an extension a first pass took.
efi_status drop_extension(memory_map_extension_buffer *extension, efi_status status)
{
    if (extension->address != 0)
        boot_services::free_pool(efi_at<void>(extension->address));
    *extension = {};
    return status;
}

} // namespace

efi_status exit_boot(firmware_config_record *config, boot_parameter_block *block,
                     memory_map_extension_buffer *extension)
{
    *extension = {};
    uint64_t sized_for = 0; // descriptors the extension (or the last refusal) was counted for
    bool refused_before = false;
    for (;;) {
        efi_memory_descriptor *map = nullptr;
        uint64_t map_size = 0, descriptor_size = 0, map_key = 0;
        uint32_t descriptor_version = 0;
        efi_status status = fetch_memory_map(&map, &map_size, &descriptor_size, &descriptor_version, &map_key);
        if (efi_failed(status))
            return drop_extension(extension, status);
        // At a shorter stride no descriptor can be read: the kernel would get
        // a map with no memory in it, so the boot services must stay.
        if (descriptor_size < sizeof(efi_memory_descriptor)) {
            console_print("EFI stub: ERROR: Memory map descriptor size too small\n");
            boot_services::free_pool(map);
            return drop_extension(extension, efi_status::unsupported);
        }
        uint64_t count = descriptor_count(map_size, descriptor_size);

        if (count > sized_for && count > MEMORY_MAP_CAPACITY) {
            // The allocation may itself change the map: measure it again.
            drop_extension(extension, efi_status::success);
            void *buffer = nullptr;
            status = boot_services::allocate_pool(extension_size(count), &buffer);
            if (efi_failed(status)) {
                boot_services::free_pool(map);
                return status;
            }
            *extension = {efi_address(buffer), extension_size(count)};
            sized_for = count;
            boot_services::free_pool(map);
            continue;
        }

        fill_firmware_info(&block->firmware_info, config, efi_address(map), map_size, descriptor_size,
                           descriptor_version);
        status = boot_services::exit_boot_services(config->image_handle, map_key);
        if (!efi_failed(status))
            return status; // the map buffer now belongs to the kernel proper
        boot_services::free_pool(map);
        if (refused_before)
            return status;
        refused_before = true;
        sized_for = count;
    }
}
