// The list of handles that carry a protocol, in a pool buffer.
#include "uefi/locate_handle_buffer.h"

#include "uefi/console.h"
#include "uefi/firmware_call.h"

// Asks the firmware twice: the first call passes no buffer and only learns the size in bytes, the
// second fills a pool buffer of that size. *count is written on the success path alone, so a
// caller must test the returned pointer before using it.
efi_handle *locate_handle_buffer(const efi_guid *protocol, uint64_t *count, efi_status *first_answer,
                                 const char *allocation_failure_message)
{
    uint64_t size = 0;
    efi_status answer = boot_services::locate_handle_by_protocol(protocol, &size, nullptr);
    if (first_answer != nullptr)
        *first_answer = answer;
    if (answer != efi_status::buffer_too_small)
        return nullptr;
    void *buffer = nullptr;
    if (efi_failed(boot_services::allocate_pool(size, &buffer))) {
        if (allocation_failure_message != nullptr)
            console_print(allocation_failure_message);
        return nullptr;
    }
    auto *handles = static_cast<efi_handle *>(buffer);
    // size goes in as the buffer's capacity and comes back as the bytes stored, so the count below
    // follows this second answer: 24 bytes are three 8-byte handles.
    if (efi_failed(boot_services::locate_handle_by_protocol(protocol, &size, handles))) {
        (void)boot_services::free_pool(buffer);
        return nullptr;
    }
    *count = size / sizeof(efi_handle);
    return handles;
}
