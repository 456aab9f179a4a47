// The 64-bit flavour: the command line comes from *boot_parameter_block_ptr.
#include "tests/host/library/flavour.h"

#include "image/block_rules.h"

boot_parameter_block *boot_parameter_block_ptr;

namespace {
boot_parameter_block test_block;
}

void use_command_line(uint64_t address)
{
    test_block = {};
    set_block_command_line_address(test_block, address);
    boot_parameter_block_ptr = &test_block;
}
