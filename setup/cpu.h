// CPU validation: is the processor x86-64 capable with the features the
// kernel requires? Probes from real mode, with three vendor fix-ups.
#pragma once

#include <stdint.h>

namespace setup {

inline constexpr int feature_word_count = 13;
inline constexpr int cpu_level_x86_64 = 64;

// Feature words by number: 0 = CPUID 1 EDX, 1 = CPUID 0x80000001 EDX,
// 4 = CPUID 1 ECX, 6 = CPUID 0x80000001 ECX; the others stay 0.
struct cpu_info {
    int32_t cpu_level; // 3, 4, the CPUID family, or 64 with long mode
    int32_t cpu_model;
    uint32_t feature_words[feature_word_count];
    char vendor_id[12]; // CPUID 0 EBX, EDX, ECX; no terminator
};

extern cpu_info detected_cpu;
extern uint8_t features_read; // set once cpu_read_features has run
extern uint32_t missing_feature_words[feature_word_count];
extern const uint32_t required_feature_words[feature_word_count];

struct feature_name {
    uint8_t word;
    uint8_t bit;
    char name[5];
};
// In (word, bit) order, closed by {12, 31, ""}.
extern const feature_name feature_name_table[];

inline constexpr uint32_t eflags_alignment_check = 1u << 18; // AC
inline constexpr uint32_t eflags_id = 1u << 21;              // ID: CPUID present

// 1 when the EFLAGS bits in mask can be flipped; EFLAGS is unchanged after.
[[nodiscard]] int eflags_bit_toggles(uint32_t mask);
void cpu_read_features();
uint32_t cpu_missing_features();
int cpu_check(int *cpu_level, int *required_level, const uint32_t **missing_words);
// 0 when the kernel can run; -1 after printing what is missing.
int cpu_validate();

} // namespace setup
