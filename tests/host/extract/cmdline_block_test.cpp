// The finders on the extraction's own block, whose command-line address has
// two halves.
#include <gtest/gtest.h>

#include <string>

#include "extract/extraction.h"
#include "image/block_rules.h"
#include "tests/host/fakes/fake_physical_memory.h"

namespace {

// Checks that the command-line finders take the text's address from the parameter block at each
// call. SetUp gives a zeroed block behind boot_parameter_block_ptr; a test then places text in the
// fake physical memory and stores its address in the block, and the finders answer with a length
// or a position, or -1 when no address is set.
class block_finders : public ::testing::Test {
protected:
    void SetUp() override
    {
        fake_memory.reset();
        block = {};
        boot_parameter_block_ptr = &block;
    }
    void TearDown() override { boot_parameter_block_ptr = nullptr; }

    static void place_command_line(uint64_t address, const std::string &text)
    {
        fake_memory.place(address, text + '\0');
    }
    void use_command_line(uint64_t address) { set_block_command_line_address(block, address); }

    boot_parameter_block block;
};

TEST_F(block_finders, address_above_4_gib_joins_both_halves)
{
    // The high half is 1, so a finder that used only the low half would read at 0x20005 and return
    // "low" with length 3.
    constexpr uint64_t high_address = 0x1'0002'0005;
    place_command_line(high_address, "debug b=high");
    place_command_line(uint32_t(high_address), "b=low"); // what the low half alone names
    use_command_line(high_address);

    char buf[8];
    EXPECT_EQ(cmdline_option_value("b", buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "high");
    EXPECT_EQ(cmdline_option_flag("debug"), 1);
    EXPECT_EQ(fake_memory.stray_accesses, 0u);
}

TEST_F(block_finders, block_is_read_at_each_call)
{
    place_command_line(0x30000, "b=first");
    place_command_line(0x40000, "b=second debug");
    use_command_line(0x30000);
    char buf[8];
    EXPECT_EQ(cmdline_option_value("b", buf, sizeof buf), 5);
    EXPECT_EQ(cmdline_option_flag("debug"), 0);

    set_block_command_line_address(*boot_parameter_block_ptr, 0x40000);
    EXPECT_EQ(cmdline_option_value("b", buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "second");
    // Positions count from 1: "b=second " fills the first nine characters, so debug starts at 10.
    EXPECT_EQ(cmdline_option_flag("debug"), 10);
}

TEST_F(block_finders, no_command_line)
{
    char buf[4] = "old";
    EXPECT_EQ(cmdline_option_value("b", buf, sizeof buf), -1);
    // A failed search must leave the caller's buffer as it was.
    EXPECT_STREQ(buf, "old");
    EXPECT_EQ(cmdline_option_flag("debug"), -1);
}

} // namespace
