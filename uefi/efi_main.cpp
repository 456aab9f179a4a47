// efi_main: from the firmware's tables to a block ready for the extraction.
#include "uefi/efi_main.h"

#include "lib/freestanding.h"
#include "image/descriptors.h"
#include "uefi/display_info.h"
#include "uefi/exit_boot.h"
#include "uefi/memory.h"
#include "uefi/memory_map_convert.h"
#include "uefi/pci_rom.h"
#include "uefi/firmware_call.h"
#include "uefi/console.h"

__attribute__((section(".data.pe_image_address"))) uint64_t pe_image_address = 0;

namespace {

// entry_32bit_address is a u32: the image must start below 4 GiB.
constexpr uint64_t four_gib = uint64_t(1) << 32;

// The descriptor table of the jump into entry_64bit's body: 32-bit flat code
// at 0x10, flat data at 0x18, a TSS descriptor at 0x20 (16 bytes in long
// mode, its upper half zero); every other slot zero.
void write_gdt(uint64_t gdt)
{
    auto *slots = efi_at<uint64_t>(gdt);
    freestanding::memset(slots, 0, gdt_bytes);
    slots[SELECTOR_CODE / 8] = FLAT_CODE32_DESCRIPTOR;
    slots[SELECTOR_DATA / 8] = FLAT_DATA_DESCRIPTOR;
    slots[SELECTOR_TSS / 8] = NULL_TSS_DESCRIPTOR;
}

// A move that landed at or above 4 GiB (the first fit has no upper bound) is
// undone and made again to the highest fitting place below 4 GiB.
bool bring_below_four_gib(uint64_t image, uint64_t *address, uint64_t run_size, uint64_t alignment)
{
    if (*address < four_gib)
        return true;
    free_pages_rounded(run_size, *address);
    if (efi_failed(alloc_pages_highest_below(run_size, alignment, address, four_gib))) {
        console_print("EFI stub: ERROR: Failed to allocate memory for kernel below 4 GiB.\n");
        return false;
    }
    freestanding::memcpy(efi_at<void>(*address), efi_at<const void>(image), image_copy_size());
    return true;
}

// Moves the image to preferred_load_address, or to the first fitting place,
// when it lies elsewhere or above 4 GiB. The old image stays and runs on
// until the jump into the new one.
bool place_image(boot_parameter_block *block)
{
    boot_header &header = block->header;
    uint64_t image = pe_image_address != 0 ? pe_image_address : header.entry_32bit_address;
    if (image == header.preferred_load_address && image < four_gib)
        return true;
    uint64_t address = image;
    if (efi_failed(efi_relocate_kernel(&address, image_copy_size(), header.run_size, header.preferred_load_address,
                                       header.load_alignment)) ||
        !bring_below_four_gib(image, &address, header.run_size, header.load_alignment)) {
        console_print("efi_relocate_kernel() failed!\n");
        return false;
    }
    header.preferred_load_address = image;
    header.entry_32bit_address = uint32_t(address);
    return true;
}

// What can fail once the firmware is known: the descriptor table's memory,
// the move of the image and the exit from boot services.
bool leave_firmware(firmware_config_record *config, boot_parameter_block *block, gdt_descriptor **descriptor,
                    memory_map_extension_buffer *extension)
{
    void *descriptor_memory = nullptr;
    if (efi_failed(boot_services::allocate_pool(sizeof(gdt_descriptor), &descriptor_memory))) {
        console_print("Failed to alloc mem for gdt structure\n");
        return false;
    }
    *descriptor = static_cast<gdt_descriptor *>(descriptor_memory);
    (*descriptor)->limit = gdt_bytes - 1;
    uint64_t gdt = 0;
    if (efi_failed(alloc_pages_lowest(gdt_bytes, 8, &gdt))) {
        console_print("Failed to alloc mem for gdt\n");
        return false;
    }
    (*descriptor)->base = gdt;

    if (!place_image(block))
        return false;
    if (efi_failed(exit_boot(config, block, extension))) {
        console_print("exit_boot() failed!\n");
        return false;
    }
    return true;
}

} // namespace

boot_parameter_block *efi_main(firmware_config_record *config, boot_parameter_block *block)
{
    if (!use_firmware_config(config))
        return nullptr;

    setup_display_info(block);
    collect_pci_option_roms(block);
    gdt_descriptor *descriptor = nullptr;
    memory_map_extension_buffer extension;
    if (!leave_firmware(config, block, &descriptor, &extension)) {
        console_print("efi_main() failed!\n");
        return nullptr;
    }
    // The boot services are gone: plain memory work from here on.
    convert_memory_map(block, extension);
    write_gdt(descriptor->base);
    disable_interrupts_and_load_gdt(descriptor);
    return block;
}
