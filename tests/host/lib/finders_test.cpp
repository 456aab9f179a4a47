// The command-line finders, run at several addresses: the window's first
// offset (address & 0xF) must not change what is found.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/host/lib/library_test_state.h"

namespace {
using freestanding::cmdline_address;
using freestanding::find_option_flag;
using freestanding::find_option_value;

// Addresses with first offsets 0, 7 and 0xF, below 1 MiB for the 16-bit build.
constexpr cmdline_address test_addresses[] = {0x20000, 0x9A007, 0x1234F};

class finders : public ::testing::Test {
protected:
    void SetUp() override { reset_library_state(); }
};

struct value_case {
    const char *command_line;
    const char *option;
    int size;
    int result;
    const char *value; // buffer contents; null: the buffer stays untouched
};

const value_case value_cases[] = {
    {"a=1 b=22", "b", 2, 2, "2"},
    {"a=1 b=22", "b", 0, 2, nullptr},
    {"a=1 b=22", "b", 16, 2, "22"},
    {"a=1 b=22", "d", 16, -1, ""},
    {"a=1 b=22", "a", 16, 1, "1"},
    {"xb=1", "b", 16, -1, ""},
    {"bb=1", "b", 16, -1, ""},
    {"b=1=2", "b", 16, 3, "1=2"},
    {"b b= =b", "b", 16, 0, ""},    // the flag word b has no value; b= an empty one
    {"b=1 b=22", "b", 16, 2, "22"}, // the last occurrence counts
    {"b=long b=", "b", 16, 0, ""},  // even when it is empty
    {"b=abcdef", "b", 4, 6, "abc"}, // cut to size - 1, full length returned
    {"b=abcdef", "b", 1, 6, ""},
    {"", "b", 16, -1, ""},
    {"   \t b=1", "b", 16, 1, "1"},
    {"a=1\tb=2\x01"
     "c=3\nd=4",
     "c", 16, 1, "3"}, // every byte 0x01-0x20 is a blank
    {"c=3\x7f"
     "d",
     "c", 16, 3,
     "3\x7f"
     "d"},                                      // 0x7f is not
    {"b=\xe9t\xe9 c", "b", 16, 3, "\xe9t\xe9"}, // bytes >= 0x80 are word bytes
    {"B=1", "b", 16, -1, ""},                   // case matters
    {"x=1", "xy", 16, -1, ""},                  // '=' before the name's end is a byte like any other
    {"x=y=1", "x=y", 16, 1, "1"},
    {"earlyprintk=serial,ttyS1,115200 quiet", "earlyprintk", 32, 19, "serial,ttyS1,115200"},
};

TEST_F(finders, value_table)
{
    for (cmdline_address address : test_addresses) {
        for (const value_case &c : value_cases) {
            SCOPED_TRACE(::testing::Message() << std::hex << "address 0x" << address << " '" << c.command_line
                                              << "' option " << c.option << std::dec << " size " << c.size);
            reset_library_state();
            place_command_line(address, c.command_line);
            char buf[32];
            memset(buf, '#', sizeof buf);
            EXPECT_EQ(find_option_value(address, c.option, buf, c.size), c.result);
            if (c.value)
                EXPECT_STREQ(buf, c.value);
            else
                EXPECT_EQ(buf[0], '#');
            EXPECT_EQ(buf[31], '#') << "wrote past the buffer";
            // Every byte once, up to the NUL, and nothing outside the text.
            EXPECT_EQ(fake_memory.reads, strlen(c.command_line) + 1);
            EXPECT_EQ(fake_memory.lowest_read, address);
            EXPECT_EQ(fake_memory.stray_accesses, 0u);
        }
    }
}

struct flag_case {
    const char *command_line;
    const char *option;
    int result;
};

const flag_case flag_cases[] = {
    {"quiet debug", "debug", 7},
    {"debugx debug", "debug", 8},
    {"deb debug", "debug", 5},
    {"debug=1", "debug", 0},
    {"", "debug", 0},
    {"debug", "debug", 1},
    {"  debug", "debug", 3},
    {"debug\tquiet debug", "debug", 1}, // the first occurrence counts
    {"xdebug", "debug", 0},
    {"DEBUG", "debug", 0},
    {"quiet\x01"
     "debug\x02",
     "debug", 7},
    {"deb", "debug", 0},
};

TEST_F(finders, flag_table)
{
    for (cmdline_address address : test_addresses) {
        for (const flag_case &c : flag_cases) {
            SCOPED_TRACE(::testing::Message()
                         << std::hex << "address 0x" << address << std::dec << " '" << c.command_line << "'");
            reset_library_state();
            place_command_line(address, c.command_line);
            EXPECT_EQ(find_option_flag(address, c.option), c.result);
            EXPECT_EQ(fake_memory.stray_accesses, 0u);
        }
    }
}

TEST_F(finders, address_zero_reads_and_writes_nothing)
{
    char buf[8] = "keep";
    EXPECT_EQ(find_option_value(0, "b", buf, sizeof buf), -1);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(find_option_flag(0, "debug"), -1);
    EXPECT_EQ(fake_memory.reads, 0u);
}

// A command line at an address ending in 0xF with no NUL in reach: the scan
// stops at window offset 0x10000, after 0x10000 - 0xF = 65521 bytes, and
// never reads the bytes placed beyond.
class window_end : public finders {
protected:
    static constexpr cmdline_address address = 0x2000F;
    static constexpr uint64_t window_last = 0x2FFFF;

    void place(std::string text_at_end)
    {
        std::string filler(65521 - text_at_end.size(), 'x');
        fake_memory.place(address, filler + text_at_end + "tail past the window");
    }
    void expect_whole_window_read()
    {
        EXPECT_EQ(fake_memory.reads, 65521u);
        EXPECT_EQ(fake_memory.lowest_read, address);
        EXPECT_EQ(fake_memory.highest_read, window_last);
    }
};

TEST_F(window_end, value_ends_with_the_window)
{
    place(" b=cut");
    char buf[8];
    EXPECT_EQ(find_option_value(address, "b", buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "cut");
    expect_whole_window_read();
}

TEST_F(window_end, value_over_the_whole_window)
{
    fake_memory.place(address, "b=" + std::string(0x20000, 'v'));
    char buf[8];
    EXPECT_EQ(find_option_value(address, "b", buf, sizeof buf), 65521 - 2);
    EXPECT_STREQ(buf, "vvvvvvv");
    expect_whole_window_read();
}

TEST_F(window_end, flag_cut_by_the_window_is_no_match)
{
    place(" debug");
    EXPECT_EQ(find_option_flag(address, "debug"), 0);
    expect_whole_window_read();
}

TEST_F(window_end, flag_found_late_in_the_window)
{
    place(" debug x");
    EXPECT_EQ(find_option_flag(address, "debug"), 65521 - 6);
}

} // namespace
