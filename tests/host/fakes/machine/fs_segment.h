// Host stand-in for the real-mode FS segment: a fake FS register over the
// fake physical memory in fake_physical_memory.cpp.
#pragma once

#include <stdint.h>

[[nodiscard]] uint16_t fs_selector();
void load_fs(uint16_t selector);
[[nodiscard]] uint8_t fs_read8(uint32_t offset);
[[nodiscard]] uint32_t fs_read32(uint32_t offset);
void fs_write8(uint32_t offset, uint8_t value);
void fs_write32(uint32_t offset, uint32_t value);
