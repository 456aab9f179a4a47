// The 64-bit build of the freestanding library (the pm_part): 64-bit counts
// and addresses; the command line is read from the block the extraction
// works on.
#pragma once

#include <stdint.h>

#include "image/boot_params.h"

namespace freestanding {
using copy_size = uint64_t;       // byte count of memcpy and mem_differs
using cmdline_address = uint64_t; // linear address of the command line
using memcpy_unit = uint64_t;     // what memcpy moves before the last bytes

// The finders on the command line of *boot_parameter_block_ptr, both address
// halves read at the time of the call.
int cmdline_option_value(const char *option, char *buf, int size);
int cmdline_option_flag(const char *option);
} // namespace freestanding

// The block the extraction works on (decompress_kernel stores it first thing).
// Hidden: the pm_part reaches it PC-relative, never through a GOT.
extern "C" __attribute__((visibility("hidden"))) boot_parameter_block *boot_parameter_block_ptr;
