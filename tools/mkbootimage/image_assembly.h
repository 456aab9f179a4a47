// The image file: the setup binary's boot sector and setup_part with the
// PE headers and boot_header written in, then the pm_part, then image_crc.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/mkbootimage/image_values.h"

namespace mkbootimage {

// The setup binary: image bytes 0x0000-0x3dff. Refuses one without
// setup_end_signature or dummy_reloc_block, or whose boot sector has bytes
// where the PE headers go. Returns warnings to show.
std::vector<std::string> check_setup_binary(std::span<const uint8_t> setup);

// pm_part: the file's pm_part with image_crc's 4 bytes still zero.
std::vector<uint8_t> assemble_image(std::span<const uint8_t> setup, std::span<const uint8_t> pm_part,
                                    const image_values &values);

} // namespace mkbootimage
