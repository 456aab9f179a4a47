// Leaving the firmware's boot services, with the final memory map recorded
// in the block's firmware_info.
#pragma once

#include <stdint.h>

#include "firmware/uefi/efi_types.h"
#include "image/boot_parameter_block.h"
#include "uefi/firmware_config.h"

// Pool memory for the converted entries beyond the block's 128: taken while
// the boot services still run, since no pool can be had after the exit.
struct memory_map_extension_buffer {
    uint64_t address;  // 0: none
    uint64_t capacity; // bytes, header included
};

// Takes the final map, fills firmware_info from it and calls ExitBootServices,
// once more with a fresh map when the firmware refuses. On success the boot
// services are gone, the map buffer stays allocated for the kernel proper
// and `extension` can hold every converted entry beyond the 128th.
[[nodiscard]] efi_status exit_boot(firmware_config_record *config, boot_parameter_block *block,
                                   memory_map_extension_buffer *extension);
