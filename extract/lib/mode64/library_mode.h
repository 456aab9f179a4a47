// The 64-bit build of the freestanding library (the pm_part).
#pragma once

#include <stdint.h>

#include "image/boot_params.h"

namespace freestanding {
using copy_size = uint64_t;       // byte count of memcpy and mem_differs
using cmdline_address = uint64_t; // linear address of the command line
} // namespace freestanding

// The block the extraction works on; the command-line options are read from
// it (decompress_kernel stores it first thing).
extern "C" boot_parameter_block *boot_parameter_block_ptr;
