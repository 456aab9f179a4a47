// The 16-bit build of the freestanding library (the real-mode setup): every
// pointer is an offset in the setup segment (DS = ES = SS), counts of memcpy
// are 16 bits, and the command line is reached through FS.
#pragma once

#include <stdint.h>

namespace freestanding {
using copy_size = uint16_t;
using cmdline_address = uint32_t;
using memcpy_unit = uint32_t;

// The highest command-line address the setup can reach through a segment.
constexpr cmdline_address real_mode_address_limit = 0xFFFFF;

// Whether the serial set-up reads the command line at address: only where a
// real-mode segment reaches it.
inline bool command_line_reachable(cmdline_address address) { return address <= real_mode_address_limit; }

// Copies between the setup segment and the segment the caller loaded into FS.
void *copy_from_fs_segment(void *dst, uint32_t src_offset, copy_size n);
uint32_t copy_to_fs_segment(uint32_t dst_offset, const void *src, copy_size n);
} // namespace freestanding
