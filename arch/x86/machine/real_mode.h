// Real-mode machine access for the setup beyond FS (which
// machine/fs_segment.h covers): DS and GS, far reads through GS, the stack
// pointer, interrupts, HLT and the descriptor-table registers. Host builds
// put their fakes' machine/real_mode.h first on the include path instead.
#pragma once

#include <stdint.h>

#include "arch/x86/descriptors.h"
#include "machine/fs_segment.h"

namespace setup {

[[nodiscard]] inline uint16_t read_ds()
{
    uint16_t value;
    asm volatile("movw %%ds, %0" : "=r"(value));
    return value;
}

[[nodiscard]] inline uint16_t gs_selector()
{
    uint16_t value;
    asm volatile("movw %%gs, %0" : "=r"(value));
    return value;
}

inline void load_gs(uint16_t selector) { asm volatile("movw %0, %%gs" : : "r"(selector) : "memory"); }

[[nodiscard]] inline uint32_t gs_read32(uint32_t offset)
{
    uint32_t value;
    asm volatile("movl %%gs:(%1), %0" : "=r"(value) : "r"(offset) : "memory");
    return value;
}

[[nodiscard]] inline uint32_t read_stack_pointer()
{
    uint32_t value;
    asm volatile("movl %%esp, %0" : "=r"(value));
    return value;
}

inline void interrupts_off() { asm volatile("cli" : : : "memory"); }
inline void cpu_halt() { asm volatile("hlt" : : : "memory"); }

inline void load_idt(const pseudo_descriptor_32 &pointer) { asm volatile("lidtl %0" : : "m"(pointer)); }
inline void load_gdt(const pseudo_descriptor_32 &pointer) { asm volatile("lgdtl %0" : : "m"(pointer)); }

// The setup-segment offset of an object of the setup.
[[nodiscard]] inline uint16_t segment_offset(const void *object) { return uint16_t(uintptr_t(object)); }

} // namespace setup
