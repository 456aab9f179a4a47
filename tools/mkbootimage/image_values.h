// The values of one image that the headers carry, each computed from what
// the builder placed. Sizes are file or memory bytes, entries pm_part offsets.
#pragma once

#include <cstdint>

namespace mkbootimage {

struct image_values {
    uint32_t file_size;
    uint32_t pm_part_size; // from the pm_part's file offset to the file's end
    uint32_t payload_size;
    uint32_t run_size; // extract_offset + image_extent
    uint32_t efi_pe_entry;
    uint32_t efi_handover_entry;
};

} // namespace mkbootimage
