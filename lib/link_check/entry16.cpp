// The smallest 16-bit program around the library, so that its real16 objects
// must link: what the setup provides (setup_block) and one call of each kind.
#include "lib/freestanding.h"

boot_parameter_block setup_block;

extern "C" int link_check_entry16()
{
    freestanding::serial_console_setup();
    char value[8];
    int found = freestanding::find_option_value(setup_block.header.command_line_address, "x", value, sizeof value);
    freestanding::copy_from_fs_segment(value, 0, sizeof value);
    freestanding::copy_to_fs_segment(0, value, sizeof value);
    return found + freestanding::find_option_flag(setup_block.header.command_line_address, "debug");
}
