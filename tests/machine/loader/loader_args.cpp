/*
 * Turns the module's command line into a loader_args. parse_loader_args walks the text once, cuts
 * each word into key and value and hands them to apply(), which picks the field and converts the
 * value through parse_number or parse_flag. Keys and values are pointers with lengths into the
 * caller's text, so that text must outlive the cmdline pointer in the result. Errors found on the
 * way go to fail(), which does not return, so no status is passed back.
 */
#include "tests/machine/loader/loader_args.h"

#include "tests/machine/loader/debug_console.h"

namespace loader {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t'; }

bool starts_with(const char *text, size_t length, const char *prefix)
{
    size_t i = 0;
    // The length is tested before the character is read, since text has no terminator of its own
    // at that point; a text shorter than the prefix is no match.
    for (; prefix[i]; ++i)
        if (i >= length || text[i] != prefix[i])
            return false;
    return true;
}

// 0x-prefixed hexadecimal or decimal, the whole value.
uint64_t parse_number(const char *text, size_t length)
{
    unsigned base = 10;
    size_t i = 0;
    // A bare "0x" is too short to count as hexadecimal; it is read as decimal and rejected at the
    // x.
    if (length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    }
    // Reached with an empty value, such as "L=" or a cursor with nothing on one side of its colon.
    if (i == length)
        fail("an argument needs a number");
    uint64_t value = 0;
    for (; i < length; ++i) {
        const char c = text[i];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = unsigned(c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = unsigned(c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = unsigned(c - 'A' + 10);
        else
            fail("a number has a bad digit");
        value = value * base + digit;
    }
    return value;
}

bool parse_flag(const char *text, size_t length)
{
    const uint64_t value = parse_number(text, length);
    if (value > 1)
        fail("a flag argument must be 0 or 1");
    return value == 1;
}

void apply(loader_args &args, const char *key, size_t key_length, const char *value, size_t length)
{
    auto is = [&](const char *name) { return starts_with(key, key_length, name) && name[key_length] == 0; };
    if (is("road")) {
        args.road = unsigned(parse_number(value, length));
        if (args.road != 32 && args.road != 64)
            fail("road must be 32 or 64");
    } else if (is("L")) {
        args.have_load_address = true;
        args.load_address = uint32_t(parse_number(value, length));
    } else if (is("align")) {
        args.have_alignment = true;
        args.alignment = uint32_t(parse_number(value, length));
    } else if (is("keep_segments")) {
        args.keep_segments = parse_flag(value, length);
    } else if (is("load_flags")) {
        args.have_load_flags = true;
        args.load_flags = uint8_t(parse_number(value, length));
    } else if (is("loader_type")) {
        args.loader_type = uint8_t(parse_number(value, length));
    } else if (is("screen")) {
        args.screen = parse_flag(value, length);
    } else if (is("cursor")) {
        // For "10:5" the colon is at index 2: the column is parsed from the first 2 characters and
        // the row from the 4 - 2 - 1 = 1 character behind it.
        size_t colon = 0;
        while (colon < length && value[colon] != ':')
            ++colon;
        if (colon == length)
            fail("cursor=COL:ROW");
        // A cursor implies the screen. Words are applied in order, so a later screen=0 turns it
        // off again.
        args.screen = args.have_cursor = true;
        args.cursor_col = uint8_t(parse_number(value, colon));
        args.cursor_row = uint8_t(parse_number(value + colon + 1, length - colon - 1));
    } else if (is("stale")) {
        args.stale = parse_flag(value, length);
    } else if (is("fill")) {
        args.have_fill = true;
        args.fill = uint8_t(parse_number(value, length));
    } else if (is("cmdline")) {
        args.cmdline = value;
        args.cmdline_length = length;
    } else if (is("cmdline_high")) {
        args.cmdline_high = parse_flag(value, length);
    } else if (is("extra_record")) {
        args.extra_record = parse_flag(value, length);
    } else if (is("extra_record_at")) {
        // Giving an address is enough to ask for the record.
        args.extra_record = true;
        args.extra_record_at = uint32_t(parse_number(value, length));
    } else if (is("cmdline_at")) {
        args.cmdline_at = uint32_t(parse_number(value, length));
    } else {
        fail("unknown argument");
    }
}

} // namespace

loader_args parse_loader_args(const char *text)
{
    loader_args args;
    size_t i = 0;
    while (text[i] && !is_space(text[i])) // the image's file name
        ++i;
    for (;;) {
        while (is_space(text[i]))
            ++i;
        if (!text[i])
            break;
        const char *key = text + i;
        while (text[i] && text[i] != '=' && !is_space(text[i]))
            ++i;
        // Also catches a space ahead of the equals sign, because a key ends at the first space.
        if (text[i] != '=')
            fail("arguments are key=value");
        const size_t key_length = size_t(text + i - key);
        ++i;
        const char *value = text + i;
        size_t length;
        if (text[i] == '"') {
            // The value begins behind the opening quote and its length stops short of the closing
            // one, so cmdline="a b" gives 3 characters. There is no escape for a quote inside the
            // value.
            value = text + ++i;
            while (text[i] && text[i] != '"')
                ++i;
            if (!text[i])
                fail("a quoted value has no closing quote");
            length = size_t(text + i - value);
            ++i;
        } else {
            while (text[i] && !is_space(text[i]))
                ++i;
            length = size_t(text + i - value);
        }
        apply(args, key, key_length, value, length);
    }
    // Checked only after the last word, because road=64 may come after cmdline_high=1.
    if (args.cmdline_high && args.road != 64)
        fail("cmdline_high needs road=64: only long mode reaches it");
    return args;
}

} // namespace loader
