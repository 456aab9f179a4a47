/*
 * Answers the setup's processor and segment primitives from one global machine object, which tests
 * fill beforehand and inspect afterwards. Reads return its fields, while writes store the new
 * value and in places also log it. The trace is shared with the fake BIOS, so the order of
 * interrupts-off, table loads, BIOS calls and the final jump can be checked in one list. Halting
 * and entering protected mode leave the code under test by exception.
 */
#include "tests/host/setup/fakes/fake_setup_machine.h"

#include "machine/cpu_access.h"
#include "machine/real_mode.h"
#include "setup/protected_mode.h"
#include "tests/host/fakes/fake_physical_memory.h"

fake_setup_machine machine;

// Defined without the setup's const declarations, so that tests can fill them.
extern "C" {
boot_header loaded_boot_header;
uint16_t old_cmdline_magic;
uint16_t old_cmdline_offset;
}

boot_header &fake_loaded_header() { return loaded_boot_header; }
uint16_t &fake_old_cmdline_magic() { return old_cmdline_magic; }
uint16_t &fake_old_cmdline_offset() { return old_cmdline_offset; }

void fake_setup_machine::reset()
{
    *this = fake_setup_machine{};
    // These live outside the struct, so the assignment above doesn't reach them.
    loaded_boot_header = {};
    old_cmdline_magic = 0;
    old_cmdline_offset = 0;
}

void fake_setup_machine::set_cpu(const char *vendor, uint32_t leaf1_eax, uint32_t leaf1_edx, uint32_t leaf1_ecx,
                                 uint32_t extended_edx, uint32_t extended_ecx)
{
    // Packs four characters with the first in the low byte; vendor must therefore hold at least 12
    // characters.
    auto word = [&](int i) {
        return uint32_t(uint8_t(vendor[i])) | uint32_t(uint8_t(vendor[i + 1])) << 8 |
               uint32_t(uint8_t(vendor[i + 2])) << 16 | uint32_t(uint8_t(vendor[i + 3])) << 24;
    };
    // CPUID spreads the vendor string over EBX, EDX, ECX in that order, while the initialiser runs
    // EAX, EBX, ECX, EDX. Hence word(8) comes before word(4).
    cpuid_leaves[0] = {1, word(0), word(8), word(4)};
    cpuid_leaves[1] = {leaf1_eax, 0, leaf1_ecx, leaf1_edx};
    cpuid_leaves[0x80000000] = {0x80000001, 0, 0, 0};
    cpuid_leaves[0x80000001] = {0, 0, extended_ecx, extended_edx};
}

namespace setup {

uint16_t read_ds() { return machine.ds; }
uint16_t gs_selector() { return machine.gs; }
void load_gs(uint16_t selector) { machine.gs = selector; }

uint32_t gs_read32(uint32_t offset)
{
    // Real-mode addressing: GS 0xffff with offset 0x10 gives 0x100000, which reads address 0 while
    // A20 is off. The mask is applied per byte, so a read that straddles 1 MiB wraps partway
    // through.
    uint64_t linear = uint64_t(machine.gs) * 16 + (offset & 0xffff);
    uint32_t value = 0;
    for (unsigned i = 0; i < 4; ++i) {
        uint64_t address = linear + i;
        if (!machine.a20_on)
            address &= ~uint64_t(0x100000);
        value |= uint32_t(fake_memory.read8(address)) << (8 * i);
    }
    return value;
}

uint32_t read_stack_pointer() { return machine.stack_pointer; }

void interrupts_off()
{
    machine.interrupts_enabled = false;
    machine.trace.push_back("cli");
}

void cpu_halt()
{
    // With halt_limit 3, two halts return and the third throws.
    if (++machine.halts >= machine.halt_limit)
        throw machine_halted{};
}

void load_idt(const pseudo_descriptor_32 &pointer)
{
    machine.idt = pointer;
    machine.trace.push_back("lidt");
}

void load_gdt(const pseudo_descriptor_32 &pointer)
{
    machine.gdt = pointer;
    machine.trace.push_back("lgdt");
}

cpuid_result cpuid(uint32_t leaf)
{
    auto found = machine.cpuid_leaves.find(leaf);
    return found != machine.cpuid_leaves.end() ? found->second : cpuid_result{};
}

msr_value read_msr(uint32_t msr) { return machine.msrs[msr]; }

void write_msr(uint32_t msr, msr_value value)
{
    machine.msrs[msr] = value;
    machine.msr_writes.emplace_back(msr, value);
    // Runs after the store, so the callback can overwrite the value in msrs.
    if (machine.on_msr_write)
        machine.on_msr_write(msr, value);
}

uint32_t read_eflags() { return machine.eflags; }
void write_eflags(uint32_t value)
{
    // Fixed bits keep their old value. With eflags 2 and eflags_fixed 0x200000, writing 0x200002
    // leaves 2, as on a processor without CPUID.
    machine.eflags = (machine.eflags & machine.eflags_fixed) | (value & ~machine.eflags_fixed);
}
uint32_t read_cr0() { return machine.cr0; }

void write_cr0(uint32_t value)
{
    machine.cr0 = value;
    machine.cr0_writes.push_back(value);
}

void x87_initialise_and_store(uint16_t &status, uint16_t &control)
{
    // FNINIT gives status 0 and control 0x037f (Intel SDM vol1 8.1.5);
    // without an x87 nothing is stored.
    if (machine.x87) {
        status = 0;
        control = 0x037f;
    }
}

extern "C" void pm_jump(uint32_t entry, uint32_t block_linear_address)
{
    machine.pm_entry = entry;
    machine.pm_block = block_linear_address;
    machine.trace.push_back("pm_jump");
    throw protected_mode_entered{};
}

extern "C" void call_real_mode_switch_hook(uint32_t far_pointer)
{
    machine.hook_far_pointer = far_pointer;
    machine.trace.push_back("hook");
}

} // namespace setup
