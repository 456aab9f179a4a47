// Loading the files that the command line names ("initrd=" on the PE road)
// from the volume the image was loaded from, back to back into one page
// allocation below a limit.
#pragma once

#include <stdint.h>

#include "firmware/uefi/efi_types.h"

// One opened file of the loader's list.
struct named_file_entry {
    efi_file_protocol *file_handle;
    uint64_t file_size;
};
static_assert(sizeof(named_file_entry) == 16);

// The most bytes one Read asks for: 1 MiB, all ones after "efi=nochunk".
extern uint64_t read_chunk_size;
constexpr uint64_t default_read_chunk_size = 0x100000;

// Every file named by `option` in command_line (may be null), read into one
// allocation whose end does not pass `limit`. On success *address and *size
// describe it (both 0 without named bytes); after a failure both are 0, and
// nothing the call took is still held.
[[nodiscard]] efi_status load_named_files(efi_loaded_image_protocol *image, const char *command_line,
                                          const char *option, uint64_t limit, uint64_t *address, uint64_t *size);
