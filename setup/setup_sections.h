// Placement of code and data in the setup segment (setup.ld). Early code
// runs before the setup knows it was loaded whole: setup_entry's helpers and
// the console path of the no-signature message; the linker script keeps it
// in the first setup sectors.
#pragma once

#define SETUP_EARLY_CODE __attribute__((section(".text.early")))
#define SETUP_EARLY_DATA __attribute__((section(".rodata.early")))

// Zero-initialised variables for the 32 bytes between the block's end
// (0x50d0) and the heap (0x50f0); the rest go before the block.
#define SETUP_AFTER_BLOCK_DATA __attribute__((section(".bss_after_block")))
