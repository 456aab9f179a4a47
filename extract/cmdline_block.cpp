// The finders on the extraction's own block.
#include "extract/extraction.h"
#include "image/block_rules.h"
#include "lib/freestanding.h"

// Dereferences boot_parameter_block_ptr unchecked, so decompress_kernel must have stored the block
// first.
int cmdline_option_value(const char *option, char *buf, int size)
{
    return freestanding::find_option_value(block_command_line_address(*boot_parameter_block_ptr), option, buf, size);
}

int cmdline_option_flag(const char *option)
{
    // Does not consult command_line_intact; an overwritten command line already halts in
    // report_handover_verdict.
    return freestanding::find_option_flag(block_command_line_address(*boot_parameter_block_ptr), option);
}
