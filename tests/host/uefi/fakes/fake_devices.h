// Protocol fakes for the display, option-ROM and efi_main tests: GOP and
// UGA devices, PCI devices with or without an option ROM, and what efi_main
// takes from the machine. Each device's member functions are ms_abi and find their device
// through This, the protocol record that opens the device.
#pragma once

#include <stdint.h>

#include <vector>

#include "firmware/uefi/efi_graphics.h"
#include "firmware/uefi/efi_pci.h"
#include "tests/host/uefi/fakes/fake_firmware.h"
#include "uefi/efi_main.h"

struct fake_gop_device {
    efi_graphics_output_protocol protocol{}; // first: QueryMode's This
    efi_graphics_output_protocol_mode mode{};
    efi_graphics_output_mode_information info{};
    bool query_mode_fails = false;
    uint32_t queried_mode = 0xffffffff; // mode number QueryMode was asked for

    fake_gop_device(uint32_t width, uint32_t height, uint32_t pixel_format = 0, uint64_t frame_buffer = 0x80000000);
};

struct fake_uga_device {
    efi_uga_draw_protocol protocol{};
    uint32_t width, height;
    bool get_mode_fails = false;

    fake_uga_device(uint32_t width, uint32_t height);
};

struct fake_pci_device {
    efi_pci_io_protocol protocol{};
    uint16_t vendor, device;
    uint64_t segment = 0, bus = 0, device_number = 0, function = 0;
    std::vector<uint8_t> rom;
    bool attributes_fail = false;
    bool vendor_read_fails = false;
    bool devid_read_fails = false;
    bool get_location_fails = false;

    // A ROM of rom_size bytes with a pattern of its own; 0 gives none.
    fake_pci_device(uint16_t vendor, uint16_t device, uint64_t rom_size);
};

// Each add_* makes a new handle carrying the protocol (and the marker or the
// PCI I/O protocol where asked) and returns it.
efi_handle add_gop(fake_firmware &firmware, fake_gop_device &device, bool console = false);
efi_handle add_uga(fake_firmware &firmware, fake_uga_device &device, bool pci = false);
efi_handle add_pci(fake_firmware &firmware, fake_pci_device &device);

// efi_main's machine seam: what the host build gives it instead.
struct fake_machine_state {
    uint64_t image_copy_size = 0x3000;
    int gdt_loads = 0;
    gdt_descriptor loaded{};         // the operand of the last LGDT
    bool exited_before_load = false; // boot services gone when LGDT ran
};
extern fake_machine_state fake_machine;
