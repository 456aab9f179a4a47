// The PE32+ headers in the boot sector: e_lfanew, the signature at 0x82
// right after the stub's message, the COFF header, the optional header and
// four sections that cover the file and the memory beyond it:
//
//   0x0000 headers  0x0200 .setup  0x3de0 .reloc  0x3e00 .text (pm_part)
//   file end .bss (zero) up to run_size = SizeOfImage
#pragma once

#include <cstdint>
#include <span>

#include "tools/mkbootimage/image_values.h"

namespace mkbootimage {

inline constexpr uint32_t pe_signature_offset = 0x82;
inline constexpr uint32_t pe_headers_end = 0x1da; // the section table's end

// The headers as bytes 0x000-0x1ff of the boot sector would hold them, zero
// elsewhere.
void write_pe_headers(std::span<uint8_t, 0x200> sector, const image_values &values);

} // namespace mkbootimage
