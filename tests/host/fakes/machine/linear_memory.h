// Host stand-in for reading memory by linear address: the reads go to the
// fake physical memory in fake_physical_memory.cpp.
#pragma once

#include <stdint.h>

[[nodiscard]] uint8_t linear_read8(uint64_t address);
