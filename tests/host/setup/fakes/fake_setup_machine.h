// A fake PC under the setup's host build: segment registers, the A20 line
// over the shared fake physical memory, the processor (CPUID, MSRs, EFLAGS,
// CR0, x87), the descriptor-table registers, the loaded boot sector words
// and the exits (HLT, the jump to protected mode). Tests reset it, set the
// answers, run the code and read the trace.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "arch/x86/cpu_registers.h"
#include "arch/x86/descriptors.h"
#include "image/boot_parameter_block.h"

// Thrown by the fakes where the machine would stop: HLT, and the far jump
// into protected mode.
struct machine_halted {};
struct protected_mode_entered {};

struct fake_setup_machine {
    uint16_t ds = 0x1000;
    uint16_t gs = 0;
    uint32_t stack_pointer = 0xfff0;
    bool interrupts_enabled = true;
    bool a20_on = false; // off: linear addresses wrap at 1 MiB

    // Events in order: "cli", "lidt", "lgdt", "hook", "pm_jump" and, from
    // the fake BIOS, "int XX ax=YYYY" (teletype output excluded).
    std::vector<std::string> trace;
    pseudo_descriptor_32 idt{0xffff, 0xffffffff};
    pseudo_descriptor_32 gdt{0xffff, 0xffffffff};
    uint32_t hook_far_pointer = 0;
    uint32_t pm_entry = 0, pm_block = 0;
    unsigned halts = 0;
    unsigned halt_limit = 1; // HLT throws machine_halted at this count

    std::map<uint32_t, setup::cpuid_result> cpuid_leaves; // missing leaves answer 0
    std::map<uint32_t, setup::msr_value> msrs;
    std::vector<std::pair<uint32_t, setup::msr_value>> msr_writes;
    std::function<void(uint32_t msr, setup::msr_value value)> on_msr_write;
    uint32_t eflags = 0x00000002;
    uint32_t eflags_fixed = 0; // bits that cannot be toggled
    uint32_t cr0 = 0x00000010;
    std::vector<uint32_t> cr0_writes;
    bool x87 = true;

    void reset();
    // A processor by its CPUID leaves 0, 1, 0x80000000 and 0x80000001.
    void set_cpu(const char *vendor, uint32_t leaf1_eax, uint32_t leaf1_edx, uint32_t leaf1_ecx, uint32_t extended_edx,
                 uint32_t extended_ecx = 0);
};

extern fake_setup_machine machine;

// The words of the loaded boot sector and header that the setup reads in
// place (on the machine: linker-script symbols in the setup segment).
boot_header &fake_loaded_header();
uint16_t &fake_old_cmdline_magic();
uint16_t &fake_old_cmdline_offset();
