// The 64-bit build of the freestanding library (the pm_part): 64-bit counts
// and addresses; every command-line address is reached.
#pragma once

#include <stdint.h>

namespace freestanding {
using copy_size = uint64_t;       // byte count of memcpy and mem_differs
using cmdline_address = uint64_t; // linear address of the command line
using memcpy_unit = uint64_t;     // what memcpy moves before the last bytes

// The serial set-up reads the command line wherever it lies.
inline bool command_line_reachable(cmdline_address) { return true; }
} // namespace freestanding
