// Where the 16-bit serial set-up finds its options: the command line of the
// setup's block, only when a real-mode segment reaches it.
#pragma once

#include "lib/freestanding.h"

namespace freestanding {
inline bool serial_command_line_reachable()
{
    return setup_block.header.command_line_address <= real_mode_address_limit;
}

inline int serial_option_value(const char *option, char *buf, int size)
{
    return find_option_value(setup_block.header.command_line_address, option, buf, size);
}
} // namespace freestanding
