// Number parsing. No blanks skipped, no sign: text that does not start with
// a digit yields 0.
#include "lib/freestanding.h"

namespace freestanding {

namespace {
constexpr unsigned not_a_digit = 0xFF;

// 0-9, a-f and A-F; every other byte, g-z included, is no digit.
unsigned digit_value(unsigned char ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if (ch >= 'a' && ch <= 'f')
        return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F')
        return ch - 'A' + 10;
    return not_a_digit;
}

bool is_hex_prefix(const unsigned char *p) { return p[0] == '0' && (p[1] == 'x' || p[1] == 'X'); }
} // namespace

int parse_decimal(const char *s)
{
    uint32_t value = 0;
    for (const auto *p = reinterpret_cast<const unsigned char *>(s); *p >= '0' && *p <= '9'; ++p)
        value = value * 10 + (*p - '0');
    return static_cast<int>(value);
}

uint64_t parse_unsigned(const char *s, const char **end, unsigned base)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    if (base == 0) {
        if (p[0] != '0') {
            base = 10;
        } else if (is_hex_prefix(p) && digit_value(p[2]) < 16) {
            base = 16;
            p += 2;
        } else {
            base = 8; // the leading 0 is itself a digit
        }
    } else if (base == 16 && is_hex_prefix(p)) {
        p += 2;
    }

    uint64_t value = 0;
    for (unsigned digit; (digit = digit_value(*p)) < base; ++p)
        value = value * base + digit;
    if (end)
        *end = reinterpret_cast<const char *>(p);
    return value;
}

} // namespace freestanding
