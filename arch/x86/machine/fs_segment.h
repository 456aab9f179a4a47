// FS in real mode: the setup's window on memory outside its own segment.
// Offsets are 32-bit values below 0x10000 (the real-mode segment limit).
// Host builds get a fake with the same names over a fake physical memory.
#pragma once

#include <stdint.h>

[[nodiscard]] inline uint16_t fs_selector()
{
    uint16_t value;
    asm volatile("movw %%fs, %0" : "=r"(value));
    return value;
}

inline void load_fs(uint16_t selector) { asm volatile("movw %0, %%fs" : : "r"(selector)); }

[[nodiscard]] inline uint8_t fs_read8(uint32_t offset)
{
    uint8_t value;
    asm volatile("movb %%fs:(%1), %0" : "=q"(value) : "r"(offset));
    return value;
}

[[nodiscard]] inline uint32_t fs_read32(uint32_t offset)
{
    uint32_t value;
    asm volatile("movl %%fs:(%1), %0" : "=r"(value) : "r"(offset));
    return value;
}

inline void fs_write8(uint32_t offset, uint8_t value)
{
    asm volatile("movb %0, %%fs:(%1)" : : "q"(value), "r"(offset) : "memory");
}

inline void fs_write32(uint32_t offset, uint32_t value)
{
    asm volatile("movl %0, %%fs:(%1)" : : "r"(value), "r"(offset) : "memory");
}
