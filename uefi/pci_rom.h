// Copies of the PCI option ROMs the firmware holds, handed to the kernel
// proper as records of the block's extra data list.
#pragma once

#include <stdint.h>

#include "image/boot_parameter_block.h"

// An extra_data_record of type EXTRA_DATA_PCI_ROM_RECORD, followed by
// rom_size bytes of the ROM image.
struct pci_rom_record {
    extra_data_record header; // len = rom_size + 0x30
    uint16_t vendor;          // configuration word 0
    uint16_t devid;           // configuration word 2
    uint32_t reserved;        // not written
    uint64_t rom_size;
    uint64_t pci_segment;
    uint64_t pci_bus;
    uint64_t pci_device;
    uint64_t pci_function;
    // uint8_t rom_image[rom_size];
};
static_assert(offsetof(pci_rom_record, vendor) == 0x10);
static_assert(offsetof(pci_rom_record, devid) == 0x12);
static_assert(offsetof(pci_rom_record, rom_size) == 0x18);
static_assert(offsetof(pci_rom_record, pci_segment) == 0x20);
static_assert(offsetof(pci_rom_record, pci_function) == 0x38);
static_assert(sizeof(pci_rom_record) == 0x40);

// Appends one record per PCI device whose option ROM the firmware holds,
// behind the records already in the list. Never fails as a whole: a device
// that cannot be read is skipped.
void collect_pci_option_roms(boot_parameter_block *block);
