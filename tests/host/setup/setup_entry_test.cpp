// setup_entry's choices: the stack top, and the no-signature path.
#include <gtest/gtest.h>

#include "lib/freestanding.h"
#include "setup/setup_entry.h"
#include "tests/host/fakes/fake_port_io.h"
#include "tests/host/setup/fakes/fake_bios.h"
#include "tests/host/setup/fakes/fake_setup_machine.h"

namespace {

struct stack_case {
    // True means the loader's SS equals DS, so its SP can be kept; otherwise the top comes from
    // the header's heap end or from the end of the data.
    bool loader_stack_in_setup_segment;
    uint32_t loader_sp;
    uint8_t load_flags;
    uint16_t heap_end_offset;
    uint32_t expected;
};

class StackTop : public testing::TestWithParam<stack_case> {};

TEST_P(StackTop, ChosenFromTheLoadersStackOrHeap)
{
    const stack_case &c = GetParam();
    // Fields the choice does not depend on stay zero.
    boot_header header{};
    header.load_flags = c.load_flags;
    header.heap_end_offset = c.heap_end_offset;
    EXPECT_EQ(setup::setup_stack_top(c.loader_stack_in_setup_segment, c.loader_sp, &header), c.expected);
}

// Results are rounded down to a multiple of 4: 0x7fff gives 0x7ffc. An SP of 0 stands for the top
// of the segment, hence 0xfffc. With flag 0x80 the stack gets 0x200 bytes above the heap end:
// 0x9000 gives 0x9200, and 0xfdff gives 0xffff, rounded to 0xfffc without overflow. Without the
// flag the 0x200 bytes start at the end of the data, 0x50f0.
INSTANTIATE_TEST_SUITE_P(Loaders, StackTop,
                         testing::Values(stack_case{true, 0x0000, 0x81, 0xfe00, 0xfffc}, // SS = DS, SP = 0
                                         stack_case{true, 0x7fff, 0x01, 0, 0x7ffc},
                                         stack_case{true, 0xfff0, 0x81, 0xfe00, 0xfff0}, // QEMU's loader
                                         stack_case{true, 0x12345678, 0x00, 0, 0x5678},  // only SP counts
                                         stack_case{false, 0x7000, 0x01, 0x9000,
                                                    0x52f0}, // no heap flag: above the zeroed data
                                         stack_case{false, 0x7000, 0x81, 0x9000, 0x9200},
                                         stack_case{false, 0x7000, 0x81, 0x9003, 0x9200}, // dword aligned
                                         stack_case{false, 0x7000, 0x81, 0xfe00, 0xfffc}, // the sum passes 0xffff: 0
                                         stack_case{false, 0x7000, 0x81, 0xff00, 0xfffc}, // not wrapped to 0x100
                                         stack_case{false, 0x7000, 0x81, 0xfdff, 0xfffc}));

TEST(SignatureMissing, PrintsOnTheTeletypeAloneAndHalts)
{
    machine.reset();
    bios.reset();
    fake_ports.reset();
    // Uncleared data may hold any port number.
    freestanding::serial_console_port = 0x3f8;
    // The function does not return; the fake halt throws so that the output can be checked.
    EXPECT_THROW(setup::setup_signature_missing(), machine_halted);
    EXPECT_EQ(bios.teletype, "\aNo setup signature found...\r\n");
    // The port variable has to be cleared before the first character is printed, since a nonzero
    // one would send the message to the serial port as well.
    EXPECT_TRUE(fake_ports.accesses.empty());
    EXPECT_EQ(freestanding::serial_console_port, 0u);
}

} // namespace
