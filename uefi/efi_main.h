// The sequence both firmware roads run between their entry and the jump
// into the body of entry_64bit.
#pragma once

#include <stdint.h>

#include "image/boot_parameter_block.h"
#include "uefi/firmware_config.h"

// LGDT's operand in 64-bit mode (Intel SDM vol3 2.4.1).
struct BOOT_PACKED gdt_descriptor {
    uint16_t limit;
    uint64_t base;
};
static_assert(sizeof(gdt_descriptor) == 10);

// The stub's descriptor table: 256 slots, three of them used.
constexpr uint64_t gdt_bytes = 0x800;

extern "C" {
// Describes the display, records the PCI option ROMs, prepares the
// descriptor table, moves the image to preferred_load_address when it lies
// elsewhere (or at or above 4 GiB), leaves the boot services, converts the
// memory map and loads the descriptor table with interrupts off. Returns the
// block, or null after a failure (whose message it has printed).
UEFI_HIDDEN boot_parameter_block *efi_main(firmware_config_record *config, boot_parameter_block *block);

// The whole run-time address of the pm_part as efi_pe_entry found it, whose
// low half alone fits entry_32bit_address; 0 on the handover road, where the
// loader names the image in entry_32bit_address. Initialised data, so that
// it is 0 in the file a loader copies too.
UEFI_HIDDEN extern uint64_t pe_image_address;
}

// What efi_main needs of the machine and of the image it runs in
// (efi_main_machine.cpp; host tests supply their own).
//
// Bytes of the image that a move must carry: from entry_32bit up to the
// start of the zero-initialised data, what the body of entry_64bit copies on.
[[nodiscard]] uint64_t image_copy_size();
// CLI, then LGDT from `descriptor`; no segment register is reloaded.
void disable_interrupts_and_load_gdt(const gdt_descriptor *descriptor);
