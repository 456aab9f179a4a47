// vsprintf, sprintf, printf and format_number.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "setup/format.h"
#include "tests/host/setup/fakes/fake_bios.h"
#include "tests/host/setup/fakes/fake_setup_machine.h"

namespace {

// A conversion that takes one argument leaves second at 0. Negative inputs are cast to uint32_t
// because brace initialization rejects a negative constant for an unsigned field.
struct format_case {
    const char *format;
    uint32_t first, second;
    const char *expected;
};

// Arguments are 32-bit slots: the cases pass two, whatever the format uses.
std::string formatted(const char *format, uint32_t first, uint32_t second)
{
    // sprintf is given no size, so a new case must stay below 256 characters including the NUL.
    char buffer[256];
    int count = setup::sprintf(buffer, format, first, second);
    // The returned count leaves out the NUL. A mismatch is reported without stopping, so the text
    // is still returned and compared.
    EXPECT_EQ(count, int(std::string(buffer).size())) << format;
    return buffer;
}

class FormatTable : public testing::TestWithParam<format_case> {};

TEST_P(FormatTable, FormatsAsPrintfConventionsSay)
{
    const format_case &c = GetParam();
    EXPECT_EQ(formatted(c.format, c.first, c.second), c.expected) << "format '" << c.format << "'";
}

// Width covers sign and prefix: "%#06x" of 0x1f spends two of its six places on "0x" and
// zero-fills the digits to 001f. A negative '*' width means left-justify, so -4 pads 42 on the
// right to four places; a negative '*' precision counts as none. Two rows differ from standard C:
// "%.0d" of 0 prints "0", not nothing, and "%#o" of 0 prints "00". An unknown conversion comes out
// as '%' and its letter without flags or width, and a format that ends inside a conversion leaves
// just the '%'.
INSTANTIATE_TEST_SUITE_P(
    Conversions, FormatTable,
    testing::Values(
        format_case{"%03X", 0x1f, 0, "01F"}, format_case{"%x", 255, 0, "ff"}, format_case{"%#x", 255, 0, "0xff"},
        format_case{"%#X", 255, 0, "0XFF"}, format_case{"%#o", 8, 0, "010"}, format_case{"%#o", 0, 0, "00"},
        format_case{"%#06x", 0x1f, 0, "0x001f"}, format_case{"%#6x|", 0x1f, 0, "  0x1f|"},
        format_case{"%d", uint32_t(-5), 0, "-5"}, format_case{"%+d", 5, 0, "+5"}, format_case{"% d", 5, 0, " 5"},
        format_case{"%+ d", 5, 0, "+5"}, format_case{"%05d", uint32_t(-42), 0, "-0042"},
        format_case{"%-05d|", 42, 0, "42   |"}, format_case{"%-5d|", 42, 0, "42   |"},
        format_case{"%5.3d", 7, 0, "  007"}, format_case{"%.0d", 0, 0, "0"},
        format_case{"%i", 0x80000000u, 0, "-2147483648"}, format_case{"%u", uint32_t(-1), 0, "4294967295"},
        format_case{"%hd", 0xffff, 0, "-1"}, format_case{"%hu", 0xffff, 0, "65535"},
        format_case{"%hx", 0x12345678, 0, "5678"}, format_case{"%ld", uint32_t(-7), 0, "-7"},
        format_case{"%Lu", 7, 0, "7"}, format_case{"%o", 8, 0, "10"}, format_case{"%p", 0xabcd, 0, "0000ABCD"},
        format_case{"%4p", 0xabcd, 0, "ABCD"}, format_case{"%c", 'A', 0, "A"}, format_case{"%3c|", 'A', 0, "  A|"},
        format_case{"%-3c|", 'A', 0, "A  |"}, format_case{"%*d|", uint32_t(-4), 42, "42  |"},
        format_case{"%*d|", 4, 42, "  42|"}, format_case{"%.*d", 3, 5, "005"},
        format_case{"%.*d", uint32_t(-3), 5, "5"}, format_case{"%5%|", 0, 0, "%|"}, format_case{"%q", 0, 0, "%q"},
        format_case{"%-5q", 0, 0, "%q"}, format_case{"100%", 0, 0, "100%"}, format_case{"a%-08.3l", 0, 0, "a%"},
        format_case{"%d:%d ", 3, 20, "3:20 "}));

TEST(Format, StringsPadAndCut)
{
    char buffer[64];
    setup::sprintf(buffer, "%5s|%-5s|%.1s|%s", "ab", "ab", "ab", "");
    EXPECT_STREQ(buffer, "   ab|ab   |a|");
    const char *flags_for_numbers = "%05s|%+s"; // through a variable: the compiler would warn
    setup::sprintf(buffer, flags_for_numbers, "ab", "cd");
    EXPECT_STREQ(buffer, "   ab|cd") << "zero padding and signs do not apply to strings";
}

TEST(Format, PercentNStoresTheCountSoFar)
{
    char buffer[64];
    // Starts at a value no count can have, so a store that never happens shows.
    int position = -1;
    int count = setup::sprintf(buffer, "abc%nde", &position);
    EXPECT_EQ(position, 3);
    EXPECT_EQ(count, 5);
    EXPECT_STREQ(buffer, "abcde");
}

TEST(Format, FormatNumberServesBases2To16Only)
{
    // The preset text proves that a refused base writes nothing before null is returned.
    char buffer[64] = "untouched";
    EXPECT_EQ(setup::format_number(buffer, 5, 1, -1, -1, 0), nullptr);
    EXPECT_EQ(setup::format_number(buffer, 5, 17, -1, -1, 0), nullptr);
    EXPECT_STREQ(buffer, "untouched");

    // Width and precision of -1 mean not given. The result points just past the last digit and no
    // NUL is written, so the caller ends the string itself.
    char *end = setup::format_number(buffer, -1, 2, -1, -1, 0);
    ASSERT_NE(end, nullptr);
    *end = 0;
    EXPECT_STREQ(buffer, "11111111111111111111111111111111") << "32 digits, unsigned";
    end = setup::format_number(buffer, 0x2a, 16, -1, -1, setup::FORMAT_LOWER);
    *end = 0;
    EXPECT_STREQ(buffer, "2a");
    // Width 8 with FORMAT_LEFT puts the four fill spaces after the four digits.
    end = setup::format_number(buffer, 0xbeef, 16, 8, -1, setup::FORMAT_LOWER | setup::FORMAT_LEFT);
    *end = 0;
    EXPECT_STREQ(buffer, "beef    ");
}

class PrintfTest : public testing::Test {
protected:
    // Both fakes are globals, so output from an earlier test would otherwise still be in
    // bios.teletype.
    void SetUp() override
    {
        machine.reset();
        bios.reset();
    }
};

TEST_F(PrintfTest, PrintsThroughTheConsoleAndReturnsTheCount)
{
    // The count is of formatted characters, five with the newline; the console then sends that
    // newline as CR LF, six characters on the teletype.
    EXPECT_EQ(setup::printf("%s=%u\n", "x", 12u), 5);
    EXPECT_EQ(bios.teletype, "x=12\r\n");
}

TEST_F(PrintfTest, OutputBeyondTheBufferIsDropped)
{
    // At most 1023 characters, as a 1 KiB buffer with its NUL would hold.
    int count = setup::printf("%2000d|", 7);
    EXPECT_EQ(count, 1023);
    ASSERT_EQ(bios.teletype.size(), 1023u);
    // The field is 1999 spaces and then the 7, so the first 1023 characters are all spaces and
    // both the digit and the bar are lost.
    EXPECT_EQ(bios.teletype.find_first_not_of(' '), std::string::npos);
}

} // namespace
