// PCI option ROM records: one pool block per device with a ROM, linked into
// the block's extra data list while the boot services still run.
#include "uefi/pci_rom.h"

#include "firmware/uefi/efi_pci.h"
#include "image/block_rules.h"
#include "lib/freestanding.h"
#include "uefi/console.h"
#include "uefi/firmware_call.h"
#include "uefi/locate_handle_buffer.h"

namespace {

// The pci_rom_record of one device, or null when it has no option ROM or
// cannot be read (what went wrong is printed where there is a message).
pci_rom_record *read_option_rom(efi_handle handle)
{
    efi_guid pci_guid = efi_pci_io_protocol_guid;
    void *interface = nullptr;
    if (efi_failed(boot_services::handle_protocol(handle, &pci_guid, &interface)) || interface == nullptr)
        return nullptr;
    auto *pci = static_cast<efi_pci_io_protocol *>(interface);
    uint64_t attributes = 0;
    if (efi_failed(firmware_call(pci->attributes, pci, efi_pci_io_attribute_operation::get, 0, &attributes)))
        return nullptr;
    if (pci->rom_image == 0 || pci->rom_size == 0)
        return nullptr;

    // A RomSize so large that the record's size wraps can have no pool either.
    void *memory = nullptr;
    if (pci->rom_size > ~uint64_t(0) - sizeof(pci_rom_record) ||
        efi_failed(boot_services::allocate_pool(pci->rom_size + sizeof(pci_rom_record), &memory))) {
        console_print("Failed to alloc mem for rom\n");
        return nullptr;
    }
    auto *rom = static_cast<pci_rom_record *>(memory);
    rom->header.next = 0;
    rom->header.type = EXTRA_DATA_PCI_ROM_RECORD;
    rom->header.len = uint32_t(pci->rom_size + sizeof(pci_rom_record) - sizeof(extra_data_record));
    rom->rom_size = pci->rom_size;

    uint64_t pci_read = pci->pci.read;
    if (efi_failed(firmware_call(pci_read, pci, efi_pci_io_width::uint16, 0, 1, &rom->vendor))) {
        console_print("Failed to read rom->vendor\n");
        boot_services::free_pool(rom);
        return nullptr;
    }
    if (efi_failed(firmware_call(pci_read, pci, efi_pci_io_width::uint16, 2, 1, &rom->devid))) {
        console_print("Failed to read rom->devid\n");
        boot_services::free_pool(rom);
        return nullptr;
    }
    if (efi_failed(firmware_call(pci->get_location, pci, &rom->pci_segment, &rom->pci_bus, &rom->pci_device,
                                 &rom->pci_function))) {
        boot_services::free_pool(rom);
        return nullptr;
    }
    freestanding::memcpy(rom + 1, efi_at<const void>(pci->rom_image), pci->rom_size);
    return rom;
}

} // namespace

void collect_pci_option_roms(boot_parameter_block *block)
{
    efi_guid pci_guid = efi_pci_io_protocol_guid;
    uint64_t count = 0;
    efi_handle *handles = locate_handle_buffer(&pci_guid, &count, nullptr, "Failed to alloc mem for pci_handle\n");
    if (handles == nullptr)
        return;

    // Each record goes behind those already in the list (a loader's stay in
    // front).
    for (uint64_t i = 0; i < count; i++) {
        pci_rom_record *rom = read_option_rom(handles[i]);
        if (rom != nullptr)
            append_extra_data_record(*block, efi_address(rom), efi_at<extra_data_record>);
    }
    (void)boot_services::free_pool(handles);
}
