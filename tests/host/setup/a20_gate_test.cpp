// a20_enable against a fake gate (fakes/fake_a20_gate.cpp in place of
// a20_probe): which way opens it, and how many probes each way costs.
#include <gtest/gtest.h>

#include <vector>

#include "lib/freestanding.h"
#include "setup/a20.h"
#include "setup/protected_mode.h"
#include "setup/setup_entry.h"
#include "tests/host/fakes/fake_port_io.h"
#include "tests/host/setup/fakes/fake_a20_gate.h"
#include "tests/host/setup/fakes/fake_bios.h"
#include "tests/host/setup/fakes/fake_setup_machine.h"

namespace {

// Checks the order in which a20_enable tries its ways of opening the gate, read from the list of
// probes it leaves behind. Each test picks the way that works in the fake gate, runs a20_enable,
// and compares the probe lengths with the BIOS calls and port writes that were logged. The fixture
// puts the global fakes back before each test, so without_controller has to be called after SetUp
// and before the code under test. The last test goes in through enter_protected_mode instead.
constexpr int quick = 32, slow = 0x200000;

class A20GateTest : public testing::Test {
protected:
    void SetUp() override
    {
        a20_gate = fake_a20_gate{};
        machine.reset();
        bios.reset();
        fake_ports.reset();
        // Status 0x00 means both controller buffers are empty, so a wait ends after a single read;
        // the status count in KeyboardControllerSequence depends on that.
        fake_ports.readers[0x64] = [] { return uint8_t(0x00); }; // a controller, ready
        fake_ports.readers[0x92] = [] { return uint8_t(0x01); }; // fast-reset bit set
    }
    void without_controller()
    {
        a20_gate.controller_present = false;
        fake_ports.readers.erase(0x64); // reads 0xff
    }
    // Keeps the order of the writes and drops other ports, so the command sequence can be compared
    // as a whole.
    std::vector<port_access> controller_writes() const
    {
        std::vector<port_access> writes;
        for (const port_access &access : fake_ports.writes())
            if (access.port == 0x60 || access.port == 0x64)
                writes.push_back(access);
        return writes;
    }
};

TEST_F(A20GateTest, AlreadyOnTouchesNothing)
{
    a20_gate.way = a20_opener::already_on;
    EXPECT_EQ(setup::a20_enable(), 0);
    EXPECT_EQ(a20_gate.probes, std::vector<int>{quick});
    EXPECT_TRUE(bios.calls.empty());
    EXPECT_TRUE(fake_ports.accesses.empty());
}

TEST_F(A20GateTest, BiosOpensItAtTheSecondProbe)
{
    a20_gate.way = a20_opener::bios;
    EXPECT_EQ(setup::a20_enable(), 0);
    EXPECT_EQ(a20_gate.probes, (std::vector<int>{quick, quick}));
    ASSERT_EQ(bios.calls.size(), 1u);
    EXPECT_EQ(bios.calls[0].interrupt, 0x15);
    EXPECT_EQ(bios.calls[0].in.ax, 0x2401);
    EXPECT_TRUE(fake_ports.accesses.empty());
}

TEST_F(A20GateTest, KeyboardControllerSequence)
{
    a20_gate.way = a20_opener::keyboard_controller;
    EXPECT_EQ(setup::a20_enable(), 0);
    // The quick probes come at the start, after the BIOS call and after the controller wait; the
    // slow one follows the controller commands.
    EXPECT_EQ(a20_gate.probes, (std::vector<int>{quick, quick, quick, slow}));
    EXPECT_EQ(controller_writes(), (std::vector<port_access>{out(0x64, 0xd1), out(0x60, 0xdf), out(0x64, 0xff)}));
    EXPECT_TRUE(fake_ports.accesses_to(0x92, 0x92).empty());
    // A wait before the third probe, then one before each command and after the last.
    size_t status_reads = 0;
    for (const port_access &access : fake_ports.accesses_to(0x64, 0x64))
        status_reads += access.kind == port_access::read;
    EXPECT_EQ(status_reads, 5u);
}

TEST_F(A20GateTest, SystemControlPortSetsA20AndClearsFastReset)
{
    a20_gate.way = a20_opener::system_control_port;
    EXPECT_EQ(setup::a20_enable(), 0);
    EXPECT_EQ(a20_gate.probes, (std::vector<int>{quick, quick, quick, slow, slow}));
    // Port 0x92 read 0x01: setting bit 1 and clearing bit 0 gives 0x02. Writing bit 0 back as 1
    // would reset the machine.
    EXPECT_EQ(fake_ports.writes().back(), out(0x92, 0x02));
}

TEST_F(A20GateTest, WithoutAControllerPort92IsStillTried)
{
    without_controller();
    a20_gate.way = a20_opener::system_control_port;
    EXPECT_EQ(setup::a20_enable(), 0);
    EXPECT_EQ(a20_gate.probes, (std::vector<int>{quick, quick, quick, slow}));
    EXPECT_TRUE(controller_writes().empty()) << "the controller commands are skipped";
    // 32 reads are one wait that gave up, so the controller is not polled again before port 0x92
    // is tried.
    EXPECT_EQ(fake_ports.accesses_to(0x64, 0x64).size(), 32u);
}

TEST_F(A20GateTest, NeverGivesUpAfter255Attempts)
{
    a20_gate.way = a20_opener::never;
    EXPECT_EQ(setup::a20_enable(), -1);
    EXPECT_EQ(bios.calls_of(0x15, 0x2401).size(), 255u);
    // An attempt that fails throughout makes three quick and two slow probes: 255 * 5 = 1275.
    EXPECT_EQ(a20_gate.probes.size(), 255u * 5);
}

TEST_F(A20GateTest, NeverWithoutAControllerGivesUpToo)
{
    without_controller();
    EXPECT_EQ(setup::a20_enable(), -1);
    // The slow probe after the controller commands drops out, leaving four per attempt: 255 * 4 =
    // 1020.
    EXPECT_EQ(a20_gate.probes.size(), 255u * 4);
}

TEST_F(A20GateTest, EnterProtectedModeReportsADeadGateAndHalts)
{
    without_controller();
    setup_block = {};
    EXPECT_THROW(setup::enter_protected_mode(), machine_halted);
    EXPECT_EQ(bios.teletype, "A20 gate not responding, unable to boot...\r\n");
    EXPECT_FALSE(machine.interrupts_enabled) << "interrupts were off before the attempt";
    EXPECT_EQ(machine.trace.back(), "int 15 ax=2401");
}

} // namespace
