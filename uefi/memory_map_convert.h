// The firmware memory map as the block's memory_map_entry records.
#pragma once

#include <stdint.h>

#include "image/boot_parameter_block.h"
#include "uefi/exit_boot.h"

// After a successful exit_boot: sets e801_memory_kb, converts the map that
// firmware_info describes into memory_map and memory_map_count, merging
// neighbours of one range type, and puts the entries beyond the 128th into
// the extension, which is then appended to the extra data list.
void convert_memory_map(boot_parameter_block *block, const memory_map_extension_buffer &extension);
