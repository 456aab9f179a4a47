// The CPUID feature bits the kernel requires (Intel SDM vol2 CPUID), as bit
// numbers and masks that C++ and GNU as both read.
#pragma once

// Leaf 1, EDX
#define CPUID_1_EDX_FPU 0
#define CPUID_1_EDX_MSR 5
#define CPUID_1_EDX_PAE 6
#define CPUID_1_EDX_CX8 8
#define CPUID_1_EDX_CMOV 15
#define CPUID_1_EDX_FXSR 24
#define CPUID_1_EDX_SSE 25
#define CPUID_1_EDX_SSE2 26

// Leaf 0x80000001, EDX
#define CPUID_80000001_EDX_LM 29 /* long mode */

#define CPUID_LEAF_HIGHEST_EXTENDED 0x80000000
#define CPUID_LEAF_EXTENDED_FEATURES 0x80000001

// What the kernel cannot run without.
#define CPUID_1_EDX_REQUIRED                                                                                           \
    ((1 << CPUID_1_EDX_FPU) | (1 << CPUID_1_EDX_MSR) | (1 << CPUID_1_EDX_PAE) | (1 << CPUID_1_EDX_CX8) |               \
     (1 << CPUID_1_EDX_CMOV) | (1 << CPUID_1_EDX_FXSR) | (1 << CPUID_1_EDX_SSE) | (1 << CPUID_1_EDX_SSE2))
#define CPUID_80000001_EDX_REQUIRED (1 << CPUID_80000001_EDX_LM)

#ifdef __cplusplus
static_assert(CPUID_1_EDX_REQUIRED == 0x07008161, "FPU MSR PAE CX8 CMOV FXSR SSE SSE2");
#endif
