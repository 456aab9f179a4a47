// The A20 probe over the fake memory, and the keyboard controller wait.
#include <gtest/gtest.h>

#include <string>

#include "machine/fs_segment.h"
#include "setup/a20.h"
#include "tests/host/fakes/fake_physical_memory.h"
#include "tests/host/fakes/fake_port_io.h"
#include "tests/host/setup/fakes/fake_bios.h"
#include "tests/host/setup/fakes/fake_setup_machine.h"

namespace {

// Runs a20_probe on fake memory whose wrap-around follows machine.a20_on, then kbc_wait_ready on
// scripted status reads. The two addresses differ only in bit 20: with the gate off, 0x100200
// wraps to 0x200. The probe reaches them through FS = 0000 and GS = FFFF, the high one as 0xffff0
// + 0x210. The recorded port accesses serve as the count of tests made or status reads done.
constexpr uint64_t low = 0x200, high = 0x100200;

class A20ProbeTest : public testing::Test {
protected:
    void SetUp() override
    {
        machine.reset();
        fake_ports.reset();
        fake_memory.reset();
        fake_memory.place(low, std::string("\x78\x56\x34\x12", 4));
        // With equal contents at both places a plain comparison cannot tell wrapping from chance,
        // so the probe has to write before it can answer "on".
        fake_memory.place(high, std::string("\x78\x56\x34\x12", 4)); // the same dword a MiB up
    }
    // Puts the bytes together little-endian: 78 56 34 12 gives 0x12345678.
    uint32_t dword_at(uint64_t address)
    {
        uint32_t value = 0;
        for (unsigned i = 0; i < 4; ++i)
            value |= uint32_t(*fake_memory.find(address + i)) << (8 * i);
        return value;
    }
};

TEST_F(A20ProbeTest, WrappingAddressesReadOff)
{
    // Makes the I/O delays appear in accesses, which then counts the tests the probe made.
    fake_ports.record_delays = true;
    EXPECT_EQ(setup::a20_probe(32), 0);
    EXPECT_EQ(dword_at(low), 0x12345678u) << "the saved dword goes back";
    EXPECT_EQ(fake_ports.accesses.size(), 32u) << "one I/O delay per test";
    EXPECT_EQ(fs_selector(), 0x0000);
    EXPECT_EQ(machine.gs, 0xffff) << "FS and GS are left at 0000 and FFFF";
}

TEST_F(A20ProbeTest, DistinctAddressesReadOnAtTheFirstTest)
{
    machine.a20_on = true;
    fake_ports.record_delays = true;
    EXPECT_NE(setup::a20_probe(32), 0);
    EXPECT_EQ(fake_ports.accesses.size(), 1u);
    EXPECT_EQ(dword_at(low), 0x12345678u);
    EXPECT_EQ(dword_at(high), 0x12345678u);
}

TEST_F(A20ProbeTest, ZeroTestsReturnZeroAndChangeNothing)
{
    machine.a20_on = true;
    // The gate is on, yet no test is made to see it, so the answer is the same 0 as for "off".
    EXPECT_EQ(setup::a20_probe(0), 0);
    EXPECT_EQ(dword_at(low), 0x12345678u);
}

// --- kbc_wait_ready ---------------------------------------------------------

class KbcTest : public testing::Test {
protected:
    void SetUp() override { fake_ports.reset(); }
    size_t status_reads() const { return fake_ports.accesses_to(0x64, 0x64).size(); }
};

TEST_F(KbcTest, EmptyInputBufferIsReady)
{
    // 0x1c has bits 0 and 1 clear: no output byte is waiting and the input buffer is empty. The
    // other bits must not matter.
    fake_ports.readers[0x64] = [] { return uint8_t(0x1c); };
    EXPECT_EQ(setup::kbc_wait_ready(), 0);
    EXPECT_EQ(status_reads(), 1u);
}

TEST_F(KbcTest, NoControllerGivesUpAfter32ReadsOfFF)
{
    EXPECT_EQ(setup::kbc_wait_ready(), -1); // default read 0xff
    EXPECT_EQ(status_reads(), 32u);
}

TEST_F(KbcTest, OutputBytesAreReadAndDroppedWhileWaiting)
{
    int reads = 0;
    // The first three status reads show a waiting output byte, the fourth shows both buffers
    // empty, hence three reads of port 0x60.
    fake_ports.readers[0x64] = [&] { return uint8_t(++reads <= 3 ? 0x01 : 0x00); };
    fake_ports.readers[0x60] = [] { return uint8_t(0xaa); };
    EXPECT_EQ(setup::kbc_wait_ready(), 0);
    EXPECT_EQ(fake_ports.accesses_to(0x60, 0x60).size(), 3u);
}

TEST_F(KbcTest, ABusyControllerGivesUpAfter100000Reads)
{
    int ff = 0;
    // Input buffer full for ever, with 31 reads of 0xff among them.
    fake_ports.readers[0x64] = [&] { return uint8_t(ff++ < 31 ? 0xff : 0x02); };
    // 31 reads of 0xff stay one short of the 32 that mean "no controller", so only the overall
    // limit ends this wait.
    EXPECT_EQ(setup::kbc_wait_ready(), -1);
    EXPECT_EQ(status_reads(), 100000u);
}

} // namespace
