// The firmware's file services: the boot volume, one file opened and
// measured, Read and Close (UEFI 2.10 s13.4, s13.5).
#include "uefi/file_access.h"

#include "uefi/console.h"
#include "uefi/firmware_call.h"

efi_status open_boot_volume(efi_loaded_image_protocol *image, efi_file_protocol **root)
{
    const efi_guid file_system_guid = efi_simple_file_system_protocol_guid;
    void *interface = nullptr;
    efi_status status = boot_services::handle_protocol(image->device_handle, &file_system_guid, &interface);
    if (efi_failed(status)) {
        console_print("Failed to handle fs_proto\n");
        return status;
    }
    auto *file_system = static_cast<efi_simple_file_system_protocol *>(interface);
    status = firmware_call(file_system->open_volume, file_system, root);
    if (efi_failed(status)) {
        console_print("Failed to open volume\n");
        return status;
    }
    return efi_status::success;
}

namespace {

// The bytes of EFI_FILE_INFO up to and including FileSize.
constexpr uint64_t file_info_bytes_read = offsetof(efi_file_info, file_size) + sizeof(uint64_t);

// GetInfo(EFI_FILE_INFO) into a pool buffer of the size the firmware asks
// for, growing it while the firmware asks for more; *info is the caller's to
// free on success.
efi_status read_file_info(efi_file_protocol *file, efi_file_info **info)
{
    const efi_guid info_id = efi_file_info_id;
    uint64_t info_size = 0;
    efi_status status = firmware_call(file->get_info, file, &info_id, &info_size, nullptr);
    if (status != efi_status::buffer_too_small) {
        console_print("Failed to get file info size\n");
        // A success for an empty buffer is a firmware fault; it must not
        // pass for a measured file.
        return efi_failed(status) ? status : efi_status::bad_buffer_size;
    }
    for (;;) {
        void *buffer = nullptr;
        status = boot_services::allocate_pool(info_size, &buffer);
        if (efi_failed(status)) {
            console_print("Failed to alloc mem for file info\n");
            return status;
        }
        uint64_t buffer_size = info_size;
        status = firmware_call(file->get_info, file, &info_id, &info_size, buffer);
        // A record that ends before FileSize does not measure the file.
        if (status == efi_status::success && (buffer_size < file_info_bytes_read || info_size < file_info_bytes_read))
            status = efi_status::bad_buffer_size;
        if (status == efi_status::success) {
            *info = static_cast<efi_file_info *>(buffer);
            return status;
        }
        (void)boot_services::free_pool(buffer);
        if (status != efi_status::buffer_too_small) {
            console_print("Failed to get initrd info\n");
            return status;
        }
    }
}

} // namespace

efi_status open_file_get_size(efi_file_protocol *root, const char16_t *name, efi_file_protocol **file, uint64_t *size)
{
    efi_file_protocol *opened = nullptr;
    efi_status status = firmware_call(root->open, root, &opened, name, efi_file_mode_read, 0);
    if (efi_failed(status)) {
        console_print("Failed to open file: ");
        (void)console_output_utf16(name);
        console_print("\n");
        return status;
    }
    *file = opened;

    efi_file_info *info = nullptr;
    status = read_file_info(opened, &info);
    if (status != efi_status::success) {
        file_close(opened);
        return status;
    }
    *size = info->file_size;
    (void)boot_services::free_pool(info);
    return efi_status::success;
}

efi_status file_read(efi_file_protocol *file, uint64_t *count, void *buffer)
{
    return firmware_call(file->read, file, count, buffer);
}

void file_close(efi_file_protocol *file) { (void)firmware_call(file->close, file); }
