// Memory, string and number routines.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "lib/freestanding.h"

namespace {
namespace fs = freestanding;

struct parse_case {
    const char *text;
    unsigned base;
    uint64_t value;
    size_t taken; // bytes up to *end
};

// Base 0 lets the prefix choose: 0x before a hex digit means 16, a leading 0 means 8, anything
// else 10. So "1016" and "01770" are the same number, as 512 + 448 + 56 = 1016 = 0x3f8. Parsing
// stops at the first byte that is no digit of the base: "101102" in base 2 takes 5 bytes and gives
// 22.
const parse_case parse_cases[] = {
    {"0x1F", 0, 31, 4},
    {"0X1f", 0, 31, 4},
    {"0x", 0, 0, 1}, // no hex digit after 0x: octal 0, end at the x
    {"0xg", 0, 0, 1},
    {"017", 0, 15, 3},
    {"09", 0, 0, 1},
    {"0", 0, 0, 1},
    {"12ab", 0, 12, 2},
    {"1016", 0, 1016, 4},
    {"01770", 0, 0x3f8, 5},
    {"", 0, 0, 0},
    {" 12", 0, 0, 0}, // no blank skipped
    {"-12", 0, 0, 0}, // no sign
    {"+12", 0, 0, 0},
    {"0xg", 16, 0, 2}, // base 16 skips 0x whatever follows
    {"0x2f8,", 16, 0x2f8, 5},
    {"2f8", 16, 0x2f8, 3},
    {"ffffffffffffffffff", 16, 0xFFFFFFFFFFFFFFFF, 18}, // the excess wraps
    {"18446744073709551616", 10, 0, 20},                // 2^64 wraps to 0
    {"4294967296", 10, 0x100000000, 10},
    {"0x10", 10, 0, 1},
    {"777", 8, 0777, 3},
    {"778", 8, 077, 2},
    {"101102", 2, 0b10110, 5},
    {"zz", 36, 0, 0}, // g-z are no digits
    {"fg", 36, 15, 1},
};

TEST(parse_unsigned, table)
{
    for (const parse_case &c : parse_cases) {
        SCOPED_TRACE(::testing::Message() << "'" << c.text << "' base " << c.base);
        const char *end = nullptr;
        EXPECT_EQ(fs::parse_unsigned(c.text, &end, c.base), c.value);
        // A pointer comparison: end must point into the caller's text, and at its start when no
        // digit was taken.
        EXPECT_EQ(end, c.text + c.taken);
        // The end pointer is optional; passing null must not change the value.
        EXPECT_EQ(fs::parse_unsigned(c.text, nullptr, c.base), c.value);
    }
}

// A sign is not accepted, so "-5" stops at once with 0. Larger values keep their low 32 bits:
// 4294967297 is 2^32 + 1 and gives 1, while 2147483648 is 2^31 and comes out as INT32_MIN.
TEST(parse_decimal, digits_wrap_at_32_bits)
{
    EXPECT_EQ(fs::parse_decimal("1234x"), 1234);
    EXPECT_EQ(fs::parse_decimal("x1"), 0);
    EXPECT_EQ(fs::parse_decimal("-5"), 0);
    EXPECT_EQ(fs::parse_decimal("4294967297"), 1);
    EXPECT_EQ(fs::parse_decimal("2147483648"), INT32_MIN);
}

struct compare_case {
    const char *a;
    const char *b;
    size_t n;
    int result;
};

// The result is only -1, 0 or 1, decided by the first unequal byte within n. The last case is a
// prefix test: "uart8250,io," is 12 bytes long, so the port after it is not compared.
const compare_case compare_n_cases[] = {
    {"abc", "abd", 2, 0},
    {"abc", "abd", 3, -1},
    {"abd", "abc", 3, 1},
    {"ab", "abc", 3, -1},
    {"abc", "ab", 3, 1},
    {"ab", "ab", 10, 0}, // both end together before n
    {"ab", "xy", 0, 0},
    {"\xff", "a", 1, 1}, // unsigned bytes: 0xff is the larger
    {"a", "\xff", 1, -1},
    {"zzz", "a", 3, 1}, // never the difference
    {"uart8250,io,0x3f8", "uart8250,io,", 12, 0},
};

TEST(str_compare_n, table)
{
    for (const compare_case &c : compare_n_cases) {
        SCOPED_TRACE(::testing::Message() << "'" << c.a << "' '" << c.b << "' n " << c.n);
        EXPECT_EQ(fs::str_compare_n(c.a, c.b, c.n), c.result);
    }
}

// Unlike str_compare_n, this returns the difference itself, with bytes taken as unsigned: "abc"
// against "abe" gives -2, and 0xff against 'a' gives 255 - 97 = 158. The terminating NUL takes
// part as 0, hence -'c' for "ab" against "abc".
TEST(str_compare, difference_of_the_first_unequal_bytes)
{
    EXPECT_EQ(fs::str_compare("abc", "abc"), 0);
    EXPECT_EQ(fs::str_compare("abc", "abe"), 'c' - 'e');
    EXPECT_EQ(fs::str_compare("ab", "abc"), -'c');
    EXPECT_EQ(fs::str_compare("\xff", "a"), 0xff - 'a');
    EXPECT_EQ(fs::str_compare("", ""), 0);
}

TEST(str_length, bounded_and_unbounded)
{
    EXPECT_EQ(fs::str_length(""), 0u);
    EXPECT_EQ(fs::str_length("abc"), 3u);
    EXPECT_EQ(fs::str_length_max("abc", 2), 2u);
    EXPECT_EQ(fs::str_length_max("abc", 3), 3u);
    EXPECT_EQ(fs::str_length_max("abc", 0), 0u);
    // The largest possible bound must act as no bound, so an end computed as start plus max would
    // overflow here.
    EXPECT_EQ(fs::str_length_max("abc", SIZE_MAX), 3u);
    const char unterminated[2] = {'a', 'b'}; // never read past max
    EXPECT_EQ(fs::str_length_max(unterminated, 2), 2u);
}

TEST(str_find, occurrences)
{
    const char *haystack = "initrd=a initrd=b";
    EXPECT_EQ(fs::str_find(haystack, "initrd="), haystack);
    // The '=' at index 6 is followed by 'a', so the search has to go on to the one at index 15.
    EXPECT_EQ(fs::str_find(haystack, "=b"), haystack + 15);
    EXPECT_EQ(fs::str_find(haystack, ""), haystack);
    const char *empty = "";
    EXPECT_EQ(fs::str_find(empty, ""), empty);
    EXPECT_EQ(fs::str_find(haystack, "initrd=c"), nullptr);
    EXPECT_EQ(fs::str_find("ab", "abc"), nullptr); // longer than the haystack
    const char *restart = "aab";                   // a partial match does not hide the next start
    EXPECT_EQ(fs::str_find(restart, "ab"), restart + 1);
    EXPECT_EQ(fs::str_find(restart, "b"), restart + 2); // a match at the very end
}

TEST(mem_differs, equal_or_not)
{
    EXPECT_EQ(fs::mem_differs("abcd", "abcd", 4), 0);
    EXPECT_EQ(fs::mem_differs("abcd", "abce", 4), 1);
    EXPECT_EQ(fs::mem_differs("abcd", "abce", 3), 0);
    // memcmp would be negative here; the expected 1 shows that the result tells only whether the
    // bytes differ, not which is larger.
    EXPECT_EQ(fs::mem_differs("\x01", "\xff", 1), 1);
}

// Bytes count up from 1, so within the 64 and 32 bytes used here no value repeats and a byte
// copied from the wrong place is noticed.
std::vector<uint8_t> pattern(size_t size)
{
    std::vector<uint8_t> bytes(size);
    std::iota(bytes.begin(), bytes.end(), uint8_t{1});
    return bytes;
}

// Every length around the unit sizes, at every alignment, dst 1 to 9 bytes
// below src over the same buffer: each byte must arrive as it was.
TEST(memcpy, overlapping_with_dst_below_src)
{
    // The largest combination ends at 7 + 9 + 40 = 56, inside the 64-byte buffer.
    for (size_t distance = 1; distance <= 9; ++distance)
        for (size_t start = 0; start < 8; ++start)
            for (size_t length = 0; length <= 40; ++length) {
                std::vector<uint8_t> buffer = pattern(64);
                // The copy overwrites part of its own source when length exceeds distance, so
                // results are compared with this untouched duplicate and not with src.
                const std::vector<uint8_t> original = buffer;
                uint8_t *src = buffer.data() + start + distance;
                uint8_t *dst = buffer.data() + start;
                ASSERT_EQ(fs::memcpy(dst, src, length), dst);
                for (size_t i = 0; i < length; ++i)
                    ASSERT_EQ(dst[i], original[start + distance + i])
                        << "distance " << distance << " start " << start << " length " << length << " byte " << i;
                // The end of the source lies beyond dst and must survive. With start 0, distance 3
                // and length 10, dst is bytes 0-9 and src bytes 3-12, so bytes 10-12 are checked.
                for (size_t i = start + length; i < start + length + distance && i < buffer.size(); ++i)
                    ASSERT_EQ(buffer[i], original[i]) << "source tail changed";
                ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + start, original.begin()));
            }
}

TEST(memcpy, disjoint_copy_touches_only_n_bytes)
{
    const std::vector<uint8_t> source = pattern(32);
    for (size_t length = 0; length <= 24; ++length) {
        std::vector<uint8_t> target(32, 0xEE);
        fs::memcpy(target.data() + 3, source.data() + 5, length);
        for (size_t i = 0; i < target.size(); ++i) {
            // The copy goes from source offset 5 to target offset 3, so target[i] holds source[i +
            // 2]. The filler 0xEE does not occur in the 32-byte pattern, which exposes a write
            // outside the range.
            const bool copied = i >= 3 && i < 3 + length;
            ASSERT_EQ(target[i], copied ? source[i + 2] : 0xEE) << "length " << length << " byte " << i;
        }
    }
}

TEST(memset, low_byte_of_value_into_n_bytes)
{
    uint8_t buffer[8];
    std::memset(buffer, 0, sizeof buffer);
    // Only the low byte 0xAB of 0x1AB may be stored. Starting at index 1 with 5 bytes leaves
    // indexes 0, 6 and 7 as guards.
    EXPECT_EQ(fs::memset(buffer + 1, 0x1AB, 5), buffer + 1);
    const uint8_t expected[8] = {0, 0xAB, 0xAB, 0xAB, 0xAB, 0xAB, 0, 0};
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);
    // Length 0 still returns the destination but writes nothing, so byte 0 keeps its 0.
    EXPECT_EQ(fs::memset(buffer, 0x55, 0), buffer);
    EXPECT_EQ(buffer[0], 0);
}

} // namespace
