// The setup console, clear_bios_regs and the halt loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/freestanding.h"
#include "machine/fs_segment.h"
#include "setup/console.h"
#include "tests/host/fakes/fake_port_io.h"
#include "tests/host/setup/fakes/fake_bios.h"
#include "tests/host/setup/fakes/fake_setup_machine.h"

namespace {

// Tests console output to the BIOS teletype and the optional serial port, then the register preset
// for BIOS calls and the halt loop. What is printed is read back from bios.teletype and, through
// serial_output, from the logged port writes. The serial port is a global where 0 means none, so
// the fixture clears it both before and after each test.
class ConsoleTest : public testing::Test {
protected:
    void SetUp() override
    {
        machine.reset();
        bios.reset();
        fake_ports.reset();
        freestanding::serial_console_port = 0;
    }
    void TearDown() override { freestanding::serial_console_port = 0; }

    // The bytes written to the UART's transmit register.
    std::string serial_output(uint16_t port) const
    {
        std::string text;
        for (const port_access &access : fake_ports.writes())
            if (access.port == port)
                text += char(access.value);
        return text;
    }
};

TEST_F(ConsoleTest, TeletypeCallUsesPage0Colour7AndOneCharacter)
{
    setup::console_putc('A');
    ASSERT_EQ(bios.teletype, "A");
    // Teletype calls are not logged; check the registers through a service.
    setup::bios_regs seen{};
    // Saves the registers as the service receives them; BX = 0x0007 is page 0 in BH and colour 7
    // in BL.
    bios.answer_ah(0x10, 0x0e, [&](setup::bios_regs &regs) { seen = regs; });
    setup::console_putc('B');
    EXPECT_EQ(seen.al, 'B');
    EXPECT_EQ(seen.bx, 0x0007);
    EXPECT_EQ(seen.cx, 1);
}

TEST_F(ConsoleTest, NewlineGoesOutAsCarriageReturnNewlineOnBothOutputs)
{
    freestanding::serial_console_port = 0x3f8;
    // 0x3fd is the line status register, base + 5; bit 5 (0x20) says that the transmitter can take
    // a byte.
    fake_ports.readers[0x3fd] = [] { return uint8_t(0x20); };
    setup::console_puts("a\nb\r");
    EXPECT_EQ(bios.teletype, "a\r\nb\r");
    EXPECT_EQ(serial_output(0x3f8), "a\r\nb\r") << "a lone \\r is sent once";
}

TEST_F(ConsoleTest, NoSerialPortNoPortAccess)
{
    setup::console_puts("quiet\n");
    EXPECT_TRUE(fake_ports.accesses.empty());
}

TEST_F(ConsoleTest, WaitsForTheTransmitterBetweenReadsWithPause)
{
    freestanding::serial_console_port = 0x2f8;
    int reads = 0;
    fake_ports.readers[0x2fd] = [&] { return uint8_t(++reads < 3 ? 0x00 : 0x20); };
    setup::console_putc('x');
    EXPECT_EQ(reads, 3);
    // Reads one and two find the transmitter busy and are each followed by a pause; the third
    // finds it empty.
    EXPECT_EQ(fake_ports.pauses, 2u);
    EXPECT_EQ(serial_output(0x2f8), "x");
}

TEST_F(ConsoleTest, ATransmitterThatNeverEmptiesCosts65535ReadsPerCharacter)
{
    freestanding::serial_console_port = 0x3f8;
    fake_ports.readers[0x3fd] = [] { return uint8_t(0x00); };
    setup::console_putc('z');
    EXPECT_EQ(fake_ports.accesses_to(0x3fd, 0x3fd).size(), 65535u);
    EXPECT_EQ(fake_ports.pauses, 65534u) << "a pause between two reads, none after the last";
    EXPECT_EQ(serial_output(0x3f8), "z") << "the byte is written anyway";
    EXPECT_EQ(fake_ports.accesses.back(), out(0x3f8, 'z'));
}

TEST_F(ConsoleTest, ClearBiosRegsPresetsCarryAndTheCurrentSegments)
{
    // Segment values that differ from each other and from 0 show that each field is taken from its
    // own register.
    machine.ds = 0x1234;
    machine.gs = 0xffff;
    load_fs(0x0040);
    setup::bios_regs regs;
    // Filled with a non-zero pattern so that a field left unwritten would show in the comparison
    // below.
    std::memset(&regs, 0xa5, sizeof regs);
    setup::clear_bios_regs(regs);
    // Carry is bit 0. Setting it beforehand makes a BIOS that does not know a function, and
    // changes nothing, look like a failure.
    EXPECT_EQ(regs.eflags, 1u) << "carry set, interrupts and every other flag clear";
    EXPECT_EQ(regs.ds, 0x1234);
    EXPECT_EQ(regs.es, 0x1234);
    EXPECT_EQ(regs.fs, 0x0040);
    EXPECT_EQ(regs.gs, 0xffff);
    setup::bios_regs expected{};
    expected.eflags = 1;
    expected.ds = expected.es = 0x1234;
    expected.fs = 0x0040;
    expected.gs = 0xffff;
    EXPECT_EQ(std::memcmp(&regs, &expected, sizeof regs), 0) << "every general register zero";
    // FS is set back to 0 so that the value does not carry over to later tests.
    load_fs(0);
}

TEST_F(ConsoleTest, HaltForeverHaltsAgainAfterAnInterrupt)
{
    // The fake returns from a halt as if an interrupt had come, and throws at the third; without
    // the limit the loop would not end.
    machine.halt_limit = 3;
    EXPECT_THROW(setup::halt_forever(), machine_halted);
    EXPECT_EQ(machine.halts, 3u);
    EXPECT_TRUE(machine.interrupts_enabled) << "the interrupt flag is not touched";
}

} // namespace
