// The boot volume and its files through the Simple File System and File
// protocols (file_access.cpp).
#pragma once

#include <stdint.h>

#include "firmware/uefi/efi_types.h"

// The root directory of the volume that holds the image.
[[nodiscard]] efi_status open_boot_volume(efi_loaded_image_protocol *image, efi_file_protocol **root);

// Opens `name` below root for reading and reads its size; on success the
// file stays open for the caller, after a failure no file is left open.
[[nodiscard]] efi_status open_file_get_size(efi_file_protocol *root, const char16_t *name, efi_file_protocol **file,
                                            uint64_t *size);

// The file's Read: *count bytes asked, *count bytes read on success.
[[nodiscard]] efi_status file_read(efi_file_protocol *file, uint64_t *count, void *buffer);
void file_close(efi_file_protocol *file);
