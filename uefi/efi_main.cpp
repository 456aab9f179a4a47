// efi_main: from the firmware's tables to a block ready for the extraction.
#include "uefi/efi_main.h"

#include "arch/x86/descriptors.h"
#include "image/work_area.h"
#include "lib/freestanding.h"
#include "uefi/console.h"
#include "uefi/display_info.h"
#include "uefi/exit_boot.h"
#include "uefi/firmware_call.h"
#include "uefi/memory.h"
#include "uefi/memory_map_convert.h"
#include "uefi/pci_rom.h"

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

// The pm_part can be extracted where it lies when it is its own T (aligned
// to load_alignment, not below MIN_LOAD_ADDRESS), lies below 4 GiB, and the
// road guarantees run_size bytes from its start. The handover road's loader
// must reserve them; on the PE road the firmware reserved SizeOfImage from
// the file's first byte, 0x3e00 bytes below the pm_part, which ends short.
bool runs_in_place(uint64_t image, const boot_header &header)
{
    const bool work_area_reserved = pe_image_address == 0;
    return work_area_reserved && image < four_gib && extraction_target(image, header.load_alignment) == image;
}

// Moves the image to preferred_load_address, or to the first fitting place,
// unless it lies there already (below 4 GiB) or can run where it lies. The
// old image stays and runs on until the jump into the new one.
bool place_image(boot_parameter_block *block)
{
    boot_header &header = block->header;
    uint64_t image = pe_image_address != 0 ? pe_image_address : header.entry_32bit_address;
    const bool at_preferred = image == header.preferred_load_address && image < four_gib;
    if (at_preferred || runs_in_place(image, header))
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

// Boot-services memory is all mapped one to one.
struct firmware_memory {
    bool read(uint64_t address, void *destination, uint32_t size) const
    {
        freestanding::memcpy(destination, efi_at<const void>(address), size);
        return true;
    }
};

// The image's final place is known: nothing the loader handed over may lie
// where the self-copy and the inflation will write. Said here, while the
// firmware console still works.
bool refuse_overwritten_handover(const boot_parameter_block *block)
{
    const boot_header &header = block->header;
    const uint64_t target = extraction_target(header.entry_32bit_address, header.load_alignment);
    firmware_memory memory;
    const overwritten_handover found = find_overwritten_handover(*block, target, target + header.run_size, memory);
    if (found == overwritten_handover::none)
        return true;
    console_print(overwritten_handover_message(found));
    console_print("\n");
    return false;
}

// What can fail once the firmware is known: the descriptor table's memory,
// the move of the image, what the loader left in its work area and the exit
// from boot services.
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

    if (!place_image(block) || !refuse_overwritten_handover(block))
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
