// Reading memory by linear address, as the 64-bit stages see it (identity
// mapped). Host builds get a fake physical memory with the same names.
#pragma once

#include <stdint.h>

[[nodiscard]] inline uint8_t linear_read8(uint64_t address)
{
    return *reinterpret_cast<const volatile uint8_t *>(static_cast<uintptr_t>(address));
}
