// The 16-bit flavour: the command line comes from the setup's block, low half.
#include "tests/host/library/flavour.h"

boot_parameter_block setup_block;

void use_command_line(uint64_t address)
{
    setup_block = {};
    setup_block.header.command_line_address = static_cast<uint32_t>(address);
}
