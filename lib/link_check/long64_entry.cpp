// The smallest 64-bit program around the library, so that its long64 objects
// must link as position-independent code: one call of each kind.
#include "lib/freestanding.h"

extern "C" int link_check_entry_long64(uint64_t command_line)
{
    freestanding::serial_console_setup(command_line);
    char value[8];
    return freestanding::find_option_value(command_line, "x", value, sizeof value) +
           freestanding::find_option_flag(command_line, "debug") + (freestanding::str_find("abc", "b") != nullptr);
}
