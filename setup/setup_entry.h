// What setup_entry computes and calls before the setup runs on its own stack.
#pragma once

#include <stdint.h>

#include "image/boot_parameter_block.h"

// The setup's block, in its zero-initialised data (setup segment 0x40d0);
// setup_main.cpp defines it.
extern "C" boot_parameter_block setup_block;

namespace setup {

// The setup's stack top, a setup-segment offset: the loader's SP when the
// loader's stack is in the setup segment, else 0x200 above the heap end the
// loader gave (or above the zero-initialised data); dword-aligned, and 0
// (a sum that passed 0xffff) becomes 0xfffc. Register arguments: called on
// the loader's stack before SS is known to be the setup segment.
extern "C" __attribute__((regparm(3))) uint32_t setup_stack_top(uint32_t loader_stack_in_setup_segment,
                                                                uint32_t loader_sp, const boot_header *loaded);

// No setup_end_signature: the setup was not loaded whole. Prints on the
// BIOS teletype and halts.
extern "C" [[noreturn]] void setup_signature_missing();

extern "C" [[noreturn]] void setup_main();

// Words of the loaded boot sector and header, read where the loader put
// them (linker-script symbols at 0x20, 0x22 and 0x1f1 of the segment).
extern "C" const uint16_t old_cmdline_magic;
extern "C" const uint16_t old_cmdline_offset;
extern "C" const boot_header loaded_boot_header;

} // namespace setup
