// Host stand-in for arch/x86/machine/real_mode.h: the same names, answered by
// the fake machine in fake_setup_machine.cpp.
#pragma once

#include <stdint.h>

#include "arch/x86/descriptors.h"
#include "machine/fs_segment.h"

namespace setup {

[[nodiscard]] uint16_t read_ds();
[[nodiscard]] uint16_t gs_selector();
void load_gs(uint16_t selector);
[[nodiscard]] uint32_t gs_read32(uint32_t offset);
[[nodiscard]] uint32_t read_stack_pointer();
void interrupts_off();
void cpu_halt(); // throws machine_halted
void load_idt(const pseudo_descriptor_32 &pointer);
void load_gdt(const pseudo_descriptor_32 &pointer);

[[nodiscard]] inline uint16_t segment_offset(const void *object) { return uint16_t(uintptr_t(object)); }

} // namespace setup
