// enter_protected_mode's sequence and flat_gdt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/freestanding.h"
#include "machine/real_mode.h"
#include "setup/protected_mode.h"
#include "setup/setup_entry.h"
#include "tests/host/fakes/fake_physical_memory.h"
#include "tests/host/fakes/fake_port_io.h"
#include "tests/host/setup/fakes/fake_bios.h"
#include "tests/host/setup/fakes/fake_setup_machine.h"

namespace {

TEST(FlatGdt, DescriptorsAreTheDocumentedBytes)
{
    const uint8_t expected[5][8] = {
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0, 0, 0, 0, 0, 0, 0, 0},
        {0xff, 0xff, 0x00, 0x00, 0x00, 0x9b, 0xcf, 0x00},
        {0xff, 0xff, 0x00, 0x00, 0x00, 0x93, 0xcf, 0x00},
        {0x67, 0x00, 0x00, 0x10, 0x00, 0x89, 0x00, 0x00},
    };
    // Equal sizes, 40 bytes, keep memcmp inside both arrays; a sixth descriptor would stop the
    // build here.
    static_assert(sizeof(setup::flat_gdt) == sizeof(expected));
    EXPECT_EQ(std::memcmp(setup::flat_gdt, expected, sizeof expected), 0);
    // Every field has its own digits, so a misplaced one shows: base 0x12345678 splits into 12 and
    // 345678, limit 0xabcde into a and bcde, with flags 4 and access byte 92 between them.
    EXPECT_EQ(SEGMENT_DESCRIPTOR(0x12345678, 0xabcde, 0x92, 0x4), 0x124a92345678bcdeull);
}

class EnterProtectedModeTest : public testing::Test {
protected:
    void SetUp() override
    {
        machine.reset();
        bios.reset();
        fake_ports.reset();
        fake_memory.reset();
        setup_block = {};
        setup_block.header.entry_32bit_address = 0x100000;
        machine.a20_on = true;
        machine.ds = 0x1000;
        // The two dwords lie 1 MiB apart and differ in address bit 20 alone; with A20 off they
        // would be one cell.
        fake_memory.fill(0x200, 4, 0);
        fake_memory.fill(0x100200, 4, 0);
    }
    // The real jump does not return. The fake one throws instead, which lets a test inspect the
    // machine afterwards.
    void enter() { EXPECT_THROW(setup::enter_protected_mode(), protected_mode_entered); }
};

TEST_F(EnterProtectedModeTest, QuietsTheMachineLoadsTheTablesAndJumps)
{
    // A DS other than the one from SetUp shows that the linear addresses below are computed from
    // the current segment: 0x2345 * 16 = 0x23450.
    machine.ds = 0x2345;
    setup_block.header.entry_32bit_address = 0x200000;
    enter();
    EXPECT_EQ(machine.trace, (std::vector<std::string>{"cli", "lidt", "lgdt", "pm_jump"}));
    EXPECT_FALSE(machine.interrupts_enabled);
    // Order matters: NMI is masked first, then the coprocessor ports are written, then both
    // interrupt controllers are masked. 0xfb leaves bit 2 clear, the line that cascades the second
    // controller.
    EXPECT_EQ(fake_ports.writes(), (std::vector<port_access>{out(0x70, 0x80), out(0xf0, 0), out(0xf1, 0),
                                                             out(0xa1, 0xff), out(0x21, 0xfb)}));
    EXPECT_EQ(machine.idt.limit, 0);
    EXPECT_EQ(uint32_t(machine.idt.base), 0u);
    // A table limit is its size less one: five descriptors of 8 bytes give 40 - 1 = 0x27.
    EXPECT_EQ(machine.gdt.limit, 0x27);
    EXPECT_EQ(machine.gdt.base, 0x23450u + setup::segment_offset(setup::flat_gdt));
    EXPECT_EQ(machine.pm_entry, 0x200000u);
    EXPECT_EQ(machine.pm_block, 0x23450u + 0x40d0) << "the block's linear address";
}

TEST_F(EnterProtectedModeTest, EveryPortWriteIsPaced)
{
    // Delays are left out of the record unless asked for, which keeps the other tests' port lists
    // short.
    fake_ports.record_delays = true;
    enter();
    const port_access delay = out(0x80, 0);
    EXPECT_EQ(fake_ports.writes(), (std::vector<port_access>{out(0x70, 0x80), delay,
                                                             delay, // the A20 probe's one test
                                                             out(0xf0, 0), delay, out(0xf1, 0), delay, out(0xa1, 0xff),
                                                             delay, out(0x21, 0xfb), delay}));
}

TEST_F(EnterProtectedModeTest, ALoaderHookReplacesCliAndTheNmiWrite)
{
    // Element 0 is the offset and element 1 the segment, so the far pointer has 0x9000 in its high
    // half.
    setup_block.header.real_mode_switch_hook[0] = 0x1234;
    setup_block.header.real_mode_switch_hook[1] = 0x9000;
    enter();
    EXPECT_EQ(machine.trace, (std::vector<std::string>{"hook", "lidt", "lgdt", "pm_jump"}));
    EXPECT_EQ(machine.hook_far_pointer, 0x90001234u);
    // The fake hook leaves interrupts alone, so this shows that no cli is run besides it.
    EXPECT_TRUE(machine.interrupts_enabled);
    EXPECT_EQ(fake_ports.writes().front(), out(0xf0, 0)) << "no NMI write";
}

TEST_F(EnterProtectedModeTest, A20AlreadyOnAsksNothingElse)
{
    enter();
    EXPECT_TRUE(bios.calls.empty());
    // Neither the keyboard controller nor port 0x92, the other ways to switch A20, may be touched
    // once the probe succeeds.
    EXPECT_TRUE(fake_ports.accesses_to(0x60, 0x64).empty());
    EXPECT_TRUE(fake_ports.accesses_to(0x92, 0x92).empty());
}

} // namespace
