// The smallest 16-bit program around the library, so that its real16 objects
// must link: one call of each kind.
#include "lib/freestanding.h"

extern "C" int link_check_entry_real16(uint32_t command_line)
{
    freestanding::serial_console_setup(command_line);
    char value[8];
    int found = freestanding::find_option_value(command_line, "x", value, sizeof value);
    freestanding::copy_from_fs_segment(value, 0, sizeof value);
    freestanding::copy_to_fs_segment(0, value, sizeof value);
    return found + freestanding::find_option_flag(command_line, "debug");
}
