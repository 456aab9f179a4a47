// a20_enable against a fake gate: a20_probe is replaced (link seam) by a
// probe that answers from the gate's state and records its test counts.
#include <gtest/gtest.h>

#include <vector>

#include "lib/freestanding.h"
#include "setup/a20.h"
#include "setup/protected_mode.h"
#include "setup/setup_entry.h"
#include "setup/video.h"
#include "tests/host/fakes/fake_port_io.h"
#include "tests/host/setup/fakes/fake_bios.h"
#include "tests/host/setup/fakes/fake_setup_machine.h"

// setup_main.cpp comes along with setup_block; its video step is not under
// test here.
void setup::setup_video() {}

namespace {

enum class opener { already_on, bios, keyboard_controller, system_control_port, never };

struct fake_gate {
    opener way = opener::never;
    bool controller_present = true;
    std::vector<int> probes; // test count of each probe, in order

    bool is_open() const
    {
        switch (way) {
        case opener::already_on: return true;
        case opener::bios: return !bios.calls_of(0x15, 0x2401).empty();
        case opener::keyboard_controller: {
            // 0xd1 to the command port, then 0xdf to the data port.
            const auto writes = fake_ports.writes();
            for (size_t i = 0; i + 1 < writes.size(); ++i)
                if (writes[i] == out(0x64, 0xd1) && writes[i + 1] == out(0x60, 0xdf))
                    return true;
            return false;
        }
        case opener::system_control_port:
            for (const port_access &access : fake_ports.writes())
                if (access.port == 0x92 && (access.value & 0x02))
                    return true;
            return false;
        case opener::never: return false;
        }
        return false;
    }
} gate;

} // namespace

int setup::a20_probe(int tests)
{
    gate.probes.push_back(tests);
    return gate.is_open();
}

namespace {

constexpr int quick = 32, slow = 0x200000;

class A20GateTest : public testing::Test {
protected:
    void SetUp() override
    {
        gate = fake_gate{};
        machine.reset();
        bios.reset();
        fake_ports.reset();
        fake_ports.readers[0x64] = [] { return uint8_t(0x00); }; // a controller, ready
        fake_ports.readers[0x92] = [] { return uint8_t(0x01); }; // fast-reset bit set
    }
    void without_controller()
    {
        gate.controller_present = false;
        fake_ports.readers.erase(0x64); // reads 0xff
    }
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
    gate.way = opener::already_on;
    EXPECT_EQ(setup::a20_enable(), 0);
    EXPECT_EQ(gate.probes, std::vector<int>{quick});
    EXPECT_TRUE(bios.calls.empty());
    EXPECT_TRUE(fake_ports.accesses.empty());
}

TEST_F(A20GateTest, BiosOpensItAtTheSecondProbe)
{
    gate.way = opener::bios;
    EXPECT_EQ(setup::a20_enable(), 0);
    EXPECT_EQ(gate.probes, (std::vector<int>{quick, quick}));
    ASSERT_EQ(bios.calls.size(), 1u);
    EXPECT_EQ(bios.calls[0].interrupt, 0x15);
    EXPECT_EQ(bios.calls[0].in.ax, 0x2401);
    EXPECT_TRUE(fake_ports.accesses.empty());
}

TEST_F(A20GateTest, KeyboardControllerSequence)
{
    gate.way = opener::keyboard_controller;
    EXPECT_EQ(setup::a20_enable(), 0);
    EXPECT_EQ(gate.probes, (std::vector<int>{quick, quick, quick, slow}));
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
    gate.way = opener::system_control_port;
    EXPECT_EQ(setup::a20_enable(), 0);
    EXPECT_EQ(gate.probes, (std::vector<int>{quick, quick, quick, slow, slow}));
    EXPECT_EQ(fake_ports.writes().back(), out(0x92, 0x02));
}

TEST_F(A20GateTest, WithoutAControllerPort92IsStillTried)
{
    without_controller();
    gate.way = opener::system_control_port;
    EXPECT_EQ(setup::a20_enable(), 0);
    EXPECT_EQ(gate.probes, (std::vector<int>{quick, quick, quick, slow}));
    EXPECT_TRUE(controller_writes().empty()) << "the controller commands are skipped";
    EXPECT_EQ(fake_ports.accesses_to(0x64, 0x64).size(), 32u);
}

TEST_F(A20GateTest, NeverGivesUpAfter255Attempts)
{
    gate.way = opener::never;
    EXPECT_EQ(setup::a20_enable(), -1);
    EXPECT_EQ(bios.calls_of(0x15, 0x2401).size(), 255u);
    EXPECT_EQ(gate.probes.size(), 255u * 5);
}

TEST_F(A20GateTest, NeverWithoutAControllerGivesUpToo)
{
    without_controller();
    EXPECT_EQ(setup::a20_enable(), -1);
    EXPECT_EQ(gate.probes.size(), 255u * 4);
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
