// The image values of boot_header (file offsets 0x1f1-0x267). Words that
// boot loaders fill are 0 in the image.
#pragma once

#include <cstdint>
#include <span>

#include "tools/mkbootimage/image_values.h"

namespace mkbootimage {

void write_boot_header(std::span<uint8_t> file, const image_values &values);

} // namespace mkbootimage
