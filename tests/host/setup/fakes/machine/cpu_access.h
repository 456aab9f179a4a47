// Host stand-in for arch/x86/machine/cpu_access.h: the same names, answered by
// the fake processor in fake_setup_machine.cpp.
#pragma once

#include <stdint.h>

#include "arch/x86/cpu_registers.h"

namespace setup {

[[nodiscard]] cpuid_result cpuid(uint32_t leaf);
[[nodiscard]] msr_value read_msr(uint32_t msr);
void write_msr(uint32_t msr, msr_value value);
[[nodiscard]] uint32_t read_eflags();
void write_eflags(uint32_t value);
[[nodiscard]] uint32_t read_cr0();
void write_cr0(uint32_t value);
void x87_initialise_and_store(uint16_t &status, uint16_t &control);

} // namespace setup
