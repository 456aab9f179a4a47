// build_boot_parameter_block: the PE road's block.
#include "uefi/block_from_firmware.h"

#include "image/block_rules.h"
#include "lib/freestanding.h"
#include "uefi/console.h"
#include "uefi/firmware_call.h"
#include "uefi/memory.h"
#include "uefi/named_files.h"

namespace {

// The image bytes copied into the block: boot_header from setup_jump on,
// then the start of the setup code.
constexpr uint64_t copied_header_start = HDR_SETUP_JUMP;
constexpr uint64_t copied_header_bytes = 0x200;

// EFI-stub loader identifier (boot_header.loader_type).
constexpr uint8_t pe_road_loader_type = 0x21;

// The largest 64-bit address, passed as a limit that excludes nothing.
constexpr uint64_t no_limit = ~uint64_t(0);

// Copies part of the loaded image to the same offset in the block, then sets the fields that must
// not come from the file. The copy goes first so that it cannot overwrite them; what lies below
// copied_header_start is not copied and stays zero from the caller's memset unless set here.
void fill_header_words(boot_parameter_block *block, const efi_loaded_image_protocol *image)
{
    freestanding::memcpy(reinterpret_cast<uint8_t *>(block) + copied_header_start,
                         efi_at<const uint8_t>(image->image_base) + copied_header_start, copied_header_bytes);
    block->header.root_read_only = 1;
    block->header.video_mode = 0xffff; // no request: the firmware set the mode
    block->header.boot_signature = BOOT_SIGNATURE;
    block->header.loader_type = pe_road_loader_type;
}

// The initrd files, first below initrd_address_limit, then anywhere when the
// image allows files above it.
efi_status load_initrd_files(efi_loaded_image_protocol *image, const boot_parameter_block *block,
                             const char *command_line, uint64_t *address, uint64_t *size)
{
    efi_status status =
        load_named_files(image, command_line, "initrd=", block->header.initrd_address_limit, address, size);
    // Any failure of the first attempt leads here, not just a lack of low memory; without the
    // flag, its status is returned unchanged.
    if (status != efi_status::success && (block->header.extended_load_flags & EXT_LOAD_FLAG_FILES_ANY_ADDRESS)) {
        console_print("Trying to load files to higher address\n");
        status = load_named_files(image, command_line, "initrd=", no_limit, address, size);
    }
    return status;
}

} // namespace

boot_parameter_block *build_boot_parameter_block(firmware_config_record *config)
{
    // Comes before all other firmware access, since the protocol lookup and the messages below
    // depend on the firmware's tables.
    if (!use_firmware_config(config))
        return nullptr;

    const efi_guid loaded_image_guid = efi_loaded_image_protocol_guid;
    void *interface = nullptr;
    if (efi_failed(boot_services::handle_protocol(config->image_handle, &loaded_image_guid, &interface))) {
        console_print("Failed to get handle for LOADED_IMAGE_PROTOCOL\n");
        return nullptr;
    }
    auto *image = static_cast<efi_loaded_image_protocol *>(interface);

    uint64_t block_address = 0;
    if (alloc_pages_lowest(block_allocation_size, 1, &block_address) != efi_status::success) {
        console_print("Failed to alloc lowmem for boot params\n");
        return nullptr;
    }
    auto *block = efi_at<boot_parameter_block>(block_address);
    // Fields that no later step writes are therefore zero for the kernel.
    freestanding::memset(block, 0, block_allocation_size);
    fill_header_words(block, image);

    uint64_t command_line_length = 0;
    char *command_line = load_options_to_utf8(image, &command_line_length);
    if (command_line == nullptr) {
        // From here on a failure has to give back what was already allocated, because the caller
        // only sees null.
        free_pages_rounded(block_allocation_size, block_address);
        return nullptr;
    }
    // The block stores just the address, so the command line's pages must outlive this function on
    // success.
    set_block_command_line_address(*block, efi_address(command_line));
    // Before any file is read: "efi=nochunk" changes how they are read.
    parse_firmware_options(command_line);

    uint64_t initrd_address = 0, initrd_size = 0;
    if (load_initrd_files(image, block, command_line, &initrd_address, &initrd_size) != efi_status::success) {
        // command_line_length is the number of bytes reserved, not the text's length, and so the
        // right size to free.
        free_pages_rounded(command_line_length, efi_address(command_line));
        free_pages_rounded(block_allocation_size, block_address);
        return nullptr;
    }
    set_block_initrd(*block, initrd_address, initrd_size);
    return block;
}
