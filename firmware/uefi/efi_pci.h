// EFI_PCI_IO_PROTOCOL, written from the UEFI 2.10 specification (s14.4):
// only the members that the option ROM records call or read. Like
// efi_types.h, function members are u64 words that only firmware_call_thunk
// calls; the others stay in place so the later offsets are right.
#pragma once

#include "firmware/uefi/efi_types.h"

// UEFI 2.10 s14.4 EFI_PCI_IO_PROTOCOL_GUID
constexpr efi_guid efi_pci_io_protocol_guid = {
    0x4cf5b200, 0x68b8, 0x4ca5, {0x9e, 0xec, 0xb2, 0x3e, 0x3f, 0x50, 0x02, 0x9a}};

// UEFI 2.10 s14.4 EFI_PCI_IO_PROTOCOL_WIDTH
enum class efi_pci_io_width : uint32_t {
    uint8 = 0,
    uint16 = 1,
    uint32 = 2,
};

// UEFI 2.10 s14.4 EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION
enum class efi_pci_io_attribute_operation : uint32_t {
    get = 0,
    set = 1,
    enable = 2,
    disable = 3,
    supported = 4,
};

// UEFI 2.10 s14.4 EFI_PCI_IO_PROTOCOL_ACCESS: a Read and a Write member.
struct efi_pci_io_access {
    uint64_t read;
    uint64_t write;
};

// UEFI 2.10 s14.4 EFI_PCI_IO_PROTOCOL
struct efi_pci_io_protocol {
    uint64_t poll_mem;
    uint64_t poll_io;
    efi_pci_io_access mem;
    efi_pci_io_access io;
    // Pci.Read(This, EFI_PCI_IO_PROTOCOL_WIDTH width, UINT32 offset,
    //          UINTN count, VOID *buffer): the configuration space
    efi_pci_io_access pci;
    uint64_t copy_mem;
    uint64_t map;
    uint64_t unmap;
    uint64_t allocate_buffer;
    uint64_t free_buffer;
    uint64_t flush;
    // GetLocation(This, UINTN *segment, UINTN *bus, UINTN *device, UINTN *function)
    uint64_t get_location;
    // Attributes(This, EFI_PCI_IO_PROTOCOL_ATTRIBUTE_OPERATION operation,
    //            UINT64 attributes, UINT64 *result)
    uint64_t attributes;
    uint64_t get_bar_attributes;
    uint64_t set_bar_attributes;
    uint64_t rom_size;  // bytes of the option ROM image the firmware holds
    uint64_t rom_image; // its address, 0 = none
};
static_assert(offsetof(efi_pci_io_protocol, pci) == 0x30);
static_assert(offsetof(efi_pci_io_protocol, get_location) == 0x70);
static_assert(offsetof(efi_pci_io_protocol, attributes) == 0x78);
static_assert(offsetof(efi_pci_io_protocol, rom_size) == 0x90);
static_assert(offsetof(efi_pci_io_protocol, rom_image) == 0x98);
static_assert(sizeof(efi_pci_io_protocol) == 0xa0);
