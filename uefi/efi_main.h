// The sequence both firmware roads run between their entry and the jump
// into the body of entry_64bit.
#pragma once

#include <stdint.h>

#include "arch/x86/descriptors.h"
#include "image/boot_parameter_block.h"
#include "uefi/firmware_config.h"

// LGDT's operand in 64-bit mode.
using gdt_descriptor = pseudo_descriptor_64;

// The stub's descriptor table: 256 slots, three of them used.
constexpr uint64_t gdt_bytes = 0x800;

extern "C" {
// Describes the display, records the PCI option ROMs, prepares the
// descriptor table, moves the image to preferred_load_address unless it can
// be extracted where it lies (its own T, below 4 GiB, its work area reserved
// by the road), stops when the loader left something in the work area,
// leaves the boot services, converts the memory map and loads the descriptor
// table with interrupts off. Returns the block, or null after a failure
// (whose message it has printed).
__attribute__((visibility("hidden"))) boot_parameter_block *efi_main(firmware_config_record *config,
                                                                     boot_parameter_block *block);

// The whole run-time address of the pm_part as efi_pe_entry found it, whose
// low half alone fits entry_32bit_address; 0 on the handover road, where the
// loader names the image in entry_32bit_address. Initialised data, so that
// it is 0 in the file a loader copies too.
__attribute__((visibility("hidden"))) extern uint64_t pe_image_address;
}

// What efi_main needs of the machine and of the image it runs in
// (efi_main_machine.cpp; host tests supply their own).
//
// Bytes of the image that a move must carry: from entry_32bit up to the
// start of the zero-initialised data, what the body of entry_64bit copies on.
[[nodiscard]] uint64_t image_copy_size();
// CLI, then LGDT from `descriptor`; no segment register is reloaded.
void disable_interrupts_and_load_gdt(const gdt_descriptor *descriptor);
