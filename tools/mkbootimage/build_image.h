// One run of the builder, from its options to the image file.
#pragma once

#include "tools/mkbootimage/options.h"

namespace mkbootimage {

// Throws build_error, having written nothing, when any input is refused.
void build_image(const options &options);

} // namespace mkbootimage
