// Values that the processor probes return, shared by the machine wrappers
// and their host fakes.
#pragma once

#include <stdint.h>

namespace setup {

struct cpuid_result {
    uint32_t eax, ebx, ecx, edx;
};

struct msr_value {
    uint32_t low, high;
};

} // namespace setup
