// Where the 64-bit serial set-up finds its options: the extraction's block,
// whatever the command line's address.
#pragma once

#include "lib/freestanding.h"

namespace freestanding {
inline bool serial_command_line_reachable() { return true; }

inline int serial_option_value(const char *option, char *buf, int size)
{
    return cmdline_option_value(option, buf, size);
}
} // namespace freestanding
