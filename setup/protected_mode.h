// The switch to 32-bit protected mode and the jump to entry_32bit.
#pragma once

#include <stdint.h>

#include "arch/x86/descriptor_tables.h"

namespace setup {

// flat_gdt: null, null, code 0x10, data 0x18, TSS 0x20 (base 0x1000).
inline constexpr int flat_gdt_entries = 5;
extern const uint64_t flat_gdt[flat_gdt_entries];
extern const descriptor_table_pointer empty_idt_descriptor;
extern descriptor_table_pointer flat_gdt_pointer;

[[noreturn]] void enter_protected_mode();

// Assembly (pm_jump.S). pm_jump sets CR0.PE and far-jumps to pm32_landing,
// which loads the flat segments and jumps to entry with ESI = block.
extern "C" [[noreturn]] void pm_jump(uint32_t entry, uint32_t block_linear_address);
// A far call to the loader's real_mode_switch_hook (offset, segment).
extern "C" void call_real_mode_switch_hook(uint32_t far_pointer);

} // namespace setup
