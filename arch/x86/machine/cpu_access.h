// Processor probes for the CPU validation: CPUID, MSRs, EFLAGS, CR0 and the
// x87 presence test. Host builds put their fakes' cpu_access.h first on the
// include path instead.
#pragma once

#include <stdint.h>

#include "arch/x86/cpu_registers.h"

namespace setup {

[[nodiscard]] inline cpuid_result cpuid(uint32_t leaf)
{
    cpuid_result result;
    asm volatile("cpuid" : "=a"(result.eax), "=b"(result.ebx), "=c"(result.ecx), "=d"(result.edx) : "a"(leaf), "c"(0));
    return result;
}

[[nodiscard]] inline msr_value read_msr(uint32_t msr)
{
    msr_value value;
    asm volatile("rdmsr" : "=a"(value.low), "=d"(value.high) : "c"(msr));
    return value;
}

inline void write_msr(uint32_t msr, msr_value value)
{
    asm volatile("wrmsr" : : "c"(msr), "a"(value.low), "d"(value.high) : "memory");
}

[[nodiscard]] inline uint32_t read_eflags()
{
    uint32_t value;
    asm volatile("pushfl; popl %0" : "=r"(value));
    return value;
}

inline void write_eflags(uint32_t value) { asm volatile("pushl %0; popfl" : : "r"(value) : "memory", "cc"); }

[[nodiscard]] inline uint32_t read_cr0()
{
    uint32_t value;
    asm volatile("movl %%cr0, %0" : "=r"(value));
    return value;
}

inline void write_cr0(uint32_t value) { asm volatile("movl %0, %%cr0" : : "r"(value) : "memory"); }

// FNINIT, then FNSTSW and FNSTCW into the caller's words (which it presets:
// without an x87 they keep their values).
inline void x87_initialise_and_store(uint16_t &status, uint16_t &control)
{
    asm volatile("fninit; fnstsw %0; fnstcw %1" : "+m"(status), "+m"(control));
}

} // namespace setup
