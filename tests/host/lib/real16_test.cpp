// What only the 16-bit build has: the command line only below 1 MiB, reached
// through FS, and the copies through FS.
#include <gtest/gtest.h>

#include <cstring>

#include "machine/fs_segment.h"
#include "tests/host/lib/library_test_state.h"

namespace {
namespace fs = freestanding;

class real_mode : public ::testing::Test {
protected:
    void SetUp() override { reset_library_state(); }
};

TEST_F(real_mode, serial_set_up_ignores_a_command_line_above_0xfffff)
{
    place_command_line(0x100000, "earlyprintk=ttyS1");
    use_command_line(0x100000);
    fs::serial_console_setup(command_line_under_test());
    EXPECT_TRUE(fake_ports.accesses.empty());
    EXPECT_EQ(fake_memory.reads, 0u);
    EXPECT_EQ(fs::serial_console_port, 0u);
}

TEST_F(real_mode, serial_set_up_reads_a_command_line_at_0xfffff)
{
    // FS = 0xFFFF, offset 0xF: the text runs on above 1 MiB (A20 on).
    place_command_line(0xFFFFF, "earlyprintk=ttyS1");
    use_command_line(0xFFFFF);
    fake_ports.default_read = 0x03;
    fs::serial_console_setup(command_line_under_test());
    EXPECT_EQ(fs::serial_console_port, 0x2F8u);
    EXPECT_EQ(fake_memory.segment_limit_faults, 0u);
}

TEST_F(real_mode, finders_give_the_caller_its_fs_back)
{
    place_command_line(0x12345, "debug b=1");
    load_fs(0xB800);
    char buf[4];
    EXPECT_EQ(fs::find_option_value(0x12345, "b", buf, sizeof buf), 1);
    EXPECT_EQ(fs_selector(), 0xB800);
    EXPECT_EQ(fs::find_option_flag(0x12345, "debug"), 1);
    EXPECT_EQ(fs_selector(), 0xB800);
    EXPECT_EQ(fake_memory.segment_limit_faults, 0u);
}

TEST_F(real_mode, copies_through_fs)
{
    // 4-byte units and a tail, at an offset that is not a multiple of 4.
    const char text[] = "0123456789abc";
    const uint16_t n = sizeof text - 1;
    fake_memory.fill(0xB8000, 0x100, 0);
    load_fs(0xB800);

    EXPECT_EQ(fs::copy_to_fs_segment(0x21, text, n), 0x21u);
    EXPECT_EQ(std::memcmp(fake_memory.find(0xB8021), text, n), 0);
    EXPECT_EQ(*fake_memory.find(0xB8020), 0);
    EXPECT_EQ(*fake_memory.find(0xB8021 + n), 0);

    char back[16];
    std::memset(back, '#', sizeof back);
    EXPECT_EQ(fs::copy_from_fs_segment(back, 0x21, n), back);
    EXPECT_EQ(std::memcmp(back, text, n), 0);
    EXPECT_EQ(back[n], '#');
    EXPECT_EQ(fs_selector(), 0xB800);
    EXPECT_EQ(fake_memory.stray_accesses, 0u);
}

} // namespace
