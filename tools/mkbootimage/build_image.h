// One run of the builder, from its options to the image file.
#pragma once

#include <cstdint>
#include <optional>

#include "tools/mkbootimage/options.h"

namespace mkbootimage {

// What was built, for --verbose.
struct build_summary {
    std::optional<uint64_t> kernel_size; // none for a raw payload
    uint64_t payload_size;
    uint64_t extract_offset;
    uint64_t run_size;
    uint64_t image_size;
};

// Throws build_error, having written nothing, when any input is refused.
build_summary build_image(const options &options);

} // namespace mkbootimage
