// What only the 64-bit build has: a command line anywhere.
#include <gtest/gtest.h>

#include "tests/host/lib/library_test_state.h"

namespace {
namespace fs = freestanding;

class long_mode : public ::testing::Test {
protected:
    void SetUp() override { reset_library_state(); }
};

TEST_F(long_mode, serial_set_up_reaches_a_command_line_above_1_mib)
{
    place_command_line(0x1'0000'0000, "earlyprintk=ttyS1");
    use_command_line(0x1'0000'0000);
    fake_ports.default_read = 0x03;
    fs::serial_console_setup(command_line_under_test());
    EXPECT_EQ(fs::serial_console_port, 0x2F8u);
}

} // namespace
