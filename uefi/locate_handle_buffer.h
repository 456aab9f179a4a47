// The handle buffer of a protocol (locate_handle_buffer.cpp).
#pragma once

#include <stdint.h>

#include "firmware/uefi/efi_types.h"

// The handles that carry `protocol`, in a pool buffer of the size a first
// LocateHandle asks for (UEFI 2.10 s7.3), *count of them; the caller frees
// the buffer. Null when that first answer is not BUFFER_TOO_SMALL (a success
// there means that no handle carries the protocol: *first_answer, unless
// null, tells), when the buffer cannot be had (allocation_failure_message,
// unless null, printed) or when the second LocateHandle fails.
[[nodiscard]] efi_handle *locate_handle_buffer(const efi_guid *protocol, uint64_t *count, efi_status *first_answer,
                                               const char *allocation_failure_message);
