// The command-line finders.
//
// The command line is read as if through a real-mode segment: for address A
// the window's base is A & ~0xF and the scan runs from offset A & 0xF up to
// 0xFFFF; offset 0x10000 ends it like a NUL. The 16-bit build cannot read
// further, and the 64-bit build reads the same bytes, so both builds find the
// same options in the same text.
//
// Words are separated by blanks (any byte 0x01-0x20); there is no quoting.
// Each finder is one pass, each byte read once.
#include "lib/freestanding.h"
#include "variant/command_line_window.h"

namespace freestanding {

namespace {
constexpr uint32_t window_end = 0x10000;

bool is_blank(uint8_t ch) { return ch != 0 && ch <= ' '; }

uint8_t name_byte(const char *name) { return static_cast<uint8_t>(*name); }

enum class scan_state : uint8_t { word_start, comparing, skipping, copying };
} // namespace

int find_option_value(cmdline_address address, const char *option, char *buf, int size)
{
    if (address == 0)
        return -1;

    int result = -1;
    char *store = buf;
    const char *name = option;
    scan_state state = scan_state::word_start;
    command_line_window window(address);
    for (uint32_t offset = address & 0xF; offset < window_end; ++offset) {
        const uint8_t ch = window.byte_at(offset);
        if (ch == 0)
            break;
        switch (state) {
        case scan_state::word_start:
            if (is_blank(ch))
                break;
            name = option;
            state = scan_state::comparing;
            [[fallthrough]];
        case scan_state::comparing:
            if (ch == '=' && name_byte(name) == 0) {
                // A later occurrence replaces an earlier value.
                result = 0;
                store = buf;
                state = scan_state::copying;
            } else if (is_blank(ch)) {
                state = scan_state::word_start;
            } else if (ch == name_byte(name)) {
                ++name;
            } else {
                state = scan_state::skipping;
            }
            break;
        case scan_state::skipping:
            if (is_blank(ch))
                state = scan_state::word_start;
            break;
        case scan_state::copying:
            if (is_blank(ch)) {
                state = scan_state::word_start;
                break;
            }
            if (result < size - 1)
                *store++ = static_cast<char>(ch);
            ++result; // the full length, also past what fits
            break;
        }
    }
    if (size != 0)
        *store = 0;
    return result;
}

int find_option_flag(cmdline_address address, const char *option)
{
    if (address == 0)
        return -1;

    const uint32_t first = address & 0xF;
    int word_position = 0;
    const char *name = option;
    scan_state state = scan_state::word_start;
    command_line_window window(address);
    for (uint32_t offset = first; offset < window_end; ++offset) {
        const uint8_t ch = window.byte_at(offset);
        switch (state) {
        case scan_state::word_start:
            if (ch == 0)
                return 0;
            if (is_blank(ch))
                break;
            word_position = static_cast<int>(offset - first + 1);
            name = option;
            state = scan_state::comparing;
            [[fallthrough]];
        case scan_state::comparing:
            if (name_byte(name) == 0) {
                if (ch == 0 || is_blank(ch))
                    return word_position;
                state = scan_state::skipping; // the word is longer than the name
            } else if (ch == 0) {
                return 0;
            } else if (is_blank(ch)) {
                state = scan_state::word_start; // shorter than the name
            } else if (ch == name_byte(name)) {
                ++name;
            } else {
                state = scan_state::skipping;
            }
            break;
        case scan_state::skipping:
        case scan_state::copying:
            if (ch == 0)
                return 0;
            if (is_blank(ch))
                state = scan_state::word_start;
            break;
        }
    }
    // A word cut by the window's end may be longer than it looks: no match.
    return 0;
}

} // namespace freestanding
