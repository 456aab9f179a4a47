// The command-line finders and the number parser against a reference model
// written from their contracts: words split on blanks, the last name=value
// word, the first word equal to the flag, leading digits in a base; and
// their caller, the serial console set-up, against a model of the
// "earlyprintk" and "console" forms: the port it chooses and the divisor it
// programs. Built once with the 64-bit and once with the 16-bit widths of
// the library.
//
// Input: flags, buffer size, base, option name, then the command line. The
// command line ends with a NUL, or (one input in sixteen) is repeated up to
// the end of its real-mode window, so the window's end must stop the scan.
#include <algorithm>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/host/lib/library_test_state.h"

namespace fs = freestanding;

namespace {

constexpr uint32_t window_size = 0x10000;
constexpr uint8_t canary = 0xEE;

bool is_blank(uint8_t ch) { return ch >= 1 && ch <= 0x20; }

struct word {
    size_t position; // 0-based from the command line's first byte
    std::string text;
    bool ended; // by a blank or a NUL, not by the window's end
};

// The words of the window's text up to the first NUL.
std::vector<word> split_words(const std::vector<uint8_t> &window)
{
    std::vector<word> words;
    size_t i = 0;
    while (i < window.size() && window[i] != 0) {
        if (is_blank(window[i])) {
            ++i;
            continue;
        }
        size_t start = i;
        while (i < window.size() && window[i] != 0 && !is_blank(window[i]))
            ++i;
        words.push_back(
            {start, std::string(window.begin() + long(start), window.begin() + long(i)), i < window.size()});
    }
    return words;
}

struct value_result {
    int length = -1;
    std::string value;
};

value_result model_option_value(const std::vector<word> &words, const std::string &name)
{
    value_result result;
    const std::string prefix = name + "=";
    for (const word &w : words)
        if (w.text.compare(0, prefix.size(), prefix) == 0 && w.text.size() >= prefix.size()) {
            result.value = w.text.substr(prefix.size());
            result.length = int(result.value.size());
        }
    return result;
}

int model_option_flag(const std::vector<word> &words, const std::string &name)
{
    for (const word &w : words)
        if (w.ended && w.text == name)
            return int(w.position + 1);
    return 0;
}

unsigned digit(uint8_t ch)
{
    if (ch >= '0' && ch <= '9')
        return ch - '0';
    if ((ch | 0x20) >= 'a' && (ch | 0x20) <= 'f')
        return (ch | 0x20) - 'a' + 10;
    return 99;
}

// Value modulo 2^64 and the count of bytes taken, prefix included.
std::pair<uint64_t, size_t> model_parse(const uint8_t *s, unsigned base)
{
    size_t at = 0;
    const bool hex_prefix = s[0] == '0' && (s[1] | 0x20) == 'x';
    if (base == 0) {
        if (s[0] != '0')
            base = 10;
        else if (hex_prefix && digit(s[2]) < 16)
            base = 16, at = 2;
        else
            base = 8;
    } else if (base == 16 && hex_prefix) {
        at = 2;
    }
    unsigned __int128 value = 0;
    for (; digit(s[at]) < base; ++at)
        value = (value * base + digit(s[at])) & ~uint64_t(0);
    return {uint64_t(value), at};
}

void check_parse(const uint8_t *text, unsigned base)
{
    const char *end = nullptr;
    const uint64_t value = fs::parse_unsigned(reinterpret_cast<const char *>(text), &end, base);
    const auto [expected, taken] = model_parse(text, base);
    FUZZ_CHECK(value == expected, "parse_unsigned value, base " + std::to_string(base));
    FUZZ_CHECK(end == reinterpret_cast<const char *>(text) + taken, "parse_unsigned end, base " + std::to_string(base));
    FUZZ_CHECK(fs::parse_unsigned(reinterpret_cast<const char *>(text), nullptr, base) == value, "null end pointer");
}

const unsigned bases[8] = {0, 0, 16, 10, 8, 2, 1, 36};

// --- the serial console set-up, the finders' and the parser's caller ---------

struct uart_setting {
    uint32_t port = 0; // 0: no serial console
    uint32_t divisor = 0;
};

bool begins(const std::string &text, size_t at, const char *prefix)
{
    return text.compare(at, strlen(prefix), prefix) == 0;
}

uint32_t parsed_low32(const std::string &text, size_t at, unsigned base, size_t *end)
{
    const auto [value, taken] = model_parse(reinterpret_cast<const uint8_t *>(text.c_str()) + at, base);
    *end = at + taken;
    return uint32_t(value);
}

// 115200 / baud, into the 16-bit latch: 0 counts as 9600, the fastest rate
// is 1 and the slowest 0xffff.
uint32_t divisor_for(uint32_t baud)
{
    if (baud == 0)
        baud = 9600;
    return baud > 115200 ? 1 : std::min<uint32_t>(115200 / baud, 0xffff);
}

uart_setting model_earlyprintk(const std::string &v)
{
    uint32_t port = 0;
    size_t at = 0, end = 0;
    bool explicit_port = false;
    if (begins(v, 0, "serial")) {
        port = 0x3f8;
        at = 6;
        if (begins(v, at, ",")) {
            ++at;
            explicit_port = begins(v, at, "0x");
            if (explicit_port) {
                const uint32_t given = parsed_low32(v, at, 16, &end);
                if (given != 0)
                    port = given, at = end;
            }
        }
    } else if (begins(v, 0, ",")) {
        at = 1;
    }
    if (!explicit_port && begins(v, at, "ttyS")) {
        port = at + 4 < v.size() && v[at + 4] == '1' ? 0x2f8 : 0x3f8;
        at += at + 4 < v.size() ? 5 : 4;
    }
    if (begins(v, at, ","))
        ++at;
    uint32_t baud = parsed_low32(v, at, 0, &end);
    if (baud == 0 || end == at)
        baud = 9600;
    return port == 0 ? uart_setting{} : uart_setting{port, divisor_for(baud)};
}

// The latch reads back 0xffff from the fake's ports: 1 baud.
uart_setting model_console(const std::string &v)
{
    size_t rest;
    if (begins(v, 0, "uart8250,io,"))
        rest = 12;
    else if (begins(v, 0, "uart,io,"))
        rest = 8;
    else
        return {};
    size_t end = 0, ignored = 0;
    const uint32_t port = parsed_low32(v, rest, 0, &end);
    if (port == 0)
        return {};
    const uint32_t baud = begins(v, end, ",") ? parsed_low32(v, end + 1, 0, &ignored) : 115200 / 0xffff;
    return {port, divisor_for(baud)};
}

void check_serial_setup(const std::vector<word> &words, uint64_t address)
{
    fake_ports.reset();
    fs::serial_console_port = 0;
    use_command_line(address);
    fs::serial_console_setup(command_line_under_test());

    const value_result early = model_option_value(words, "earlyprintk");
    uart_setting expected = early.length > 0 ? model_earlyprintk(early.value.substr(0, 31)) : uart_setting{};
    if (expected.port == 0) {
        const value_result console = model_option_value(words, "console");
        if (console.length > 0)
            expected = model_console(console.value.substr(0, 63));
    }
    FUZZ_CHECK(fs::serial_console_port == expected.port, "serial console port " +
                                                             std::to_string(fs::serial_console_port) + ", model " +
                                                             std::to_string(expected.port));
    if (expected.port == 0)
        return;
    // uart_init ends: divisor low byte, high byte, LCR without DLAB.
    const auto &accesses = fake_ports.accesses;
    const auto base = uint16_t(expected.port);
    FUZZ_CHECK(accesses.size() >= 3, "no divisor written");
    const port_access low = accesses[accesses.size() - 3], high = accesses[accesses.size() - 2];
    FUZZ_CHECK(low == out(base, uint8_t(expected.divisor)) &&
                   high == out(uint16_t(base + 1), uint8_t(expected.divisor >> 8)),
               "divisor written as " + std::to_string(high.value << 8 | low.value) + ", model " +
                   std::to_string(expected.divisor));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    const uint8_t flags = in.byte();
    const int buffer_size = in.byte() % 72;
    const unsigned base = bases[in.byte() & 7];
    const size_t name_length = in.byte() % 10;
    const std::vector<uint8_t> name_bytes = in.bytes(name_length);
    std::string name(name_bytes.begin(), name_bytes.end());
    name.resize(std::min(name.size(), name.find('\0'))); // a C string ends at its NUL
    const std::vector<uint8_t> text = in.rest();

    const uint64_t address = FUZZ_COMMAND_LINE_BASE + (flags & 0xF);
    const bool no_command_line = (flags & 0xF0) == 0xF0;
    const bool fills_window = (flags & 0xF0) == 0xE0;

    // The window's bytes: the text and a NUL, or the text repeated to the end.
    const size_t room = window_size - (address & 0xF);
    std::vector<uint8_t> window;
    if (fills_window) {
        const std::vector<uint8_t> unit = text.empty() ? std::vector<uint8_t>{'='} : text;
        for (size_t i = 0; i < room; ++i)
            window.push_back(unit[i % unit.size()]);
    } else {
        window = text;
        window.push_back(0);
        window.resize(std::min(window.size(), room));
    }

    reset_library_state();
    fake_memory.place(address, std::string(window.begin(), window.end()));
    const fs::cmdline_address given = no_command_line ? 0 : fs::cmdline_address(address);

    const std::vector<word> words = split_words(window);
    char buffer[80];
    std::memset(buffer, canary, sizeof buffer);
    const int length = fs::find_option_value(given, name.c_str(), buffer, buffer_size);
    const int flag = fs::find_option_flag(given, name.c_str());

    if (no_command_line) {
        FUZZ_CHECK(length == -1 && flag == -1, "no command line");
        FUZZ_CHECK(std::all_of(buffer, buffer + sizeof buffer, [](char c) { return uint8_t(c) == canary; }),
                   "buffer written without a command line");
    } else {
        const value_result expected = model_option_value(words, name);
        FUZZ_CHECK(length == expected.length, "find_option_value result for '" + name + "'");
        const std::string kept = expected.value.substr(0, buffer_size > 0 ? size_t(buffer_size - 1) : 0);
        if (buffer_size != 0)
            FUZZ_CHECK(std::string(buffer) == kept, "find_option_value buffer for '" + name + "'");
        // Earlier values may stay behind the NUL, but never beyond the size.
        FUZZ_CHECK(
            std::all_of(buffer + buffer_size, buffer + sizeof buffer, [](char c) { return uint8_t(c) == canary; }),
            "find_option_value wrote past its buffer");
        FUZZ_CHECK(flag == model_option_flag(words, name), "find_option_flag for '" + name + "'");
        if (buffer_size != 0)
            check_parse(reinterpret_cast<const uint8_t *>(buffer), base);
        if (!fills_window) // the same finders' scans again: too slow over a whole window
            check_serial_setup(words, address);
    }
    FUZZ_CHECK(fake_memory.stray_accesses == 0, "a read outside the command line's window");
    FUZZ_CHECK(fake_memory.segment_limit_faults == 0, "a read past the segment limit");

    // The parser on the raw text, in a buffer of exactly its size.
    std::vector<uint8_t> terminated(text);
    terminated.push_back(0);
    check_parse(terminated.data(), base);
    return 0;
}
