// The smallest 64-bit program around the library, so that its long64 objects
// must link as position-independent code: what the extraction provides
// (boot_parameter_block_ptr) and one call of each kind.
#include "lib/freestanding.h"

boot_parameter_block *boot_parameter_block_ptr;

extern "C" int link_check_entry64(boot_parameter_block *block)
{
    boot_parameter_block_ptr = block;
    freestanding::serial_console_setup();
    char value[8];
    return freestanding::cmdline_option_value("x", value, sizeof value) + freestanding::cmdline_option_flag("debug") +
           (freestanding::str_find("abc", "b") != nullptr);
}
