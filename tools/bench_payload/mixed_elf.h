// A deterministic stand-in for a large kernel: an ELF64 executable linked
// at 0x1000000 whose contents mix what real kernels carry, from machine-code
// like bytes to incompressible data, text, tables and runs of zeros, so that
// compression ratios and in-place inflation behave as they would on one.
#pragma once

#include <cstdint>
#include <vector>

namespace bench_payload {

std::vector<uint8_t> make_mixed_elf(uint64_t size);

} // namespace bench_payload
