// Moving the running image to its preferred address or the first fit.
#include "lib/freestanding.h"
#include "uefi/console.h"
#include "uefi/firmware_call.h"
#include "uefi/memory.h"

efi_status efi_relocate_kernel(uint64_t *image_address, uint64_t image_size, uint64_t allocation_size,
                               uint64_t preferred_address, uint64_t alignment)
{
    if (image_size == 0 || image_size > allocation_size || allocation_size == 0 || image_address == nullptr)
        return efi_status::invalid_parameter;

    uint64_t old_address = *image_address;
    uint64_t new_address = preferred_address;
    // The preferred address is taken as it is: the alignment only guides the
    // fallback placement.
    if (efi_failed(boot_services::allocate_pages_at(preferred_address, page_count(allocation_size)))) {
        efi_status status = alloc_pages_lowest(allocation_size, alignment, &new_address);
        if (efi_failed(status)) {
            console_print("EFI stub: ERROR: Failed to allocate usable memory for kernel.\n");
            return status;
        }
    }
    freestanding::memcpy(efi_at<void>(new_address), efi_at<const void>(old_address), image_size);
    *image_address = new_address;
    return efi_status::success;
}
