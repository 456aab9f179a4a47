// The serial console set-up: "earlyprintk" first, then "console" when no
// serial console came of it. Accepted forms:
//
//   earlyprintk=[serial][,0xPORT | ,ttyS<n> | ttyS<n>][[,]BAUD]
//   earlyprintk=[,]ttyS<n>[[,]BAUD]
//   console=uart8250,io,PORT[,BAUD]   console=uart,io,PORT[,BAUD]
//
// Which command lines the build reaches is its own (variant/library_mode.h).
#include "arch/x86/uart_registers.h"
#include "lib/freestanding.h"
#include "machine/port_io.h"

namespace freestanding {

namespace {
constexpr int earlyprintk_size = 32;
constexpr int console_size = 64;

bool starts_with(const char *text, const char *prefix) { return str_compare_n(text, prefix, str_length(prefix)) == 0; }

uint32_t parse_low32(const char *s, const char **end) { return static_cast<uint32_t>(parse_unsigned(s, end, 0)); }

// After "ttyS": unit 1 is the second port, any other byte the first.
const char *parse_tty_unit(const char *text, uint32_t &port)
{
    const char unit = text[4];
    port = serial_port_table[unit == '1' ? 1 : 0];
    return unit == 0 ? text + 4 : text + 5;
}

// "0x" after "serial,": an explicit port. 0x0 keeps the default port and
// leaves its own text to be read as the baud, which comes out 0 and so 9600.
const char *parse_explicit_port(const char *text, uint32_t &port)
{
    const char *end;
    const auto explicit_port = static_cast<uint32_t>(parse_unsigned(text, &end, 16));
    if (explicit_port == 0)
        return text;
    port = explicit_port;
    return end;
}

void setup_from_earlyprintk(cmdline_address command_line, char *value)
{
    if (find_option_value(command_line, "earlyprintk", value, earlyprintk_size) <= 0)
        return;

    uint32_t port = 0;
    const char *position = value;
    bool explicit_port = false;
    if (starts_with(value, "serial")) {
        port = serial_port_table[0];
        position = value + 6;
        if (*position == ',') {
            ++position;
            explicit_port = position[0] == '0' && position[1] == 'x'; // lower-case x only
            if (explicit_port)
                position = parse_explicit_port(position, port);
        }
    } else if (*position == ',') {
        ++position;
    }
    if (!explicit_port && starts_with(position, "ttyS"))
        position = parse_tty_unit(position, port);

    if (*position == ',')
        ++position;
    const char *end;
    uint32_t baud = parse_low32(position, &end);
    if (baud == 0 || end == position)
        baud = uart::default_baud;
    if (port != 0)
        uart_init(static_cast<int>(port), static_cast<int>(baud));
}

// The rate the UART already runs at, from its divisor latch; 0 when the latch
// holds 0 (uart_init then falls back to its default).
uint32_t current_baud(uint16_t base)
{
    const uint8_t lcr = port_in8(base + uart::line_control);
    port_out8(base + uart::line_control, lcr | uart::lcr_dlab);
    const uint8_t low = port_in8(base + uart::divisor_low);
    const uint8_t high = port_in8(base + uart::divisor_high);
    port_out8(base + uart::line_control, lcr);
    const uint32_t divisor = uint32_t(high) * 256 + low;
    return divisor == 0 ? 0 : uart::divisor_clock / divisor;
}

void setup_from_console(cmdline_address command_line, char *value)
{
    if (find_option_value(command_line, "console", value, console_size) <= 0)
        return;

    const char *rest;
    if (starts_with(value, "uart8250,io,"))
        rest = value + 12;
    else if (starts_with(value, "uart,io,"))
        rest = value + 8;
    else
        return;

    const char *end;
    const uint32_t port = parse_low32(rest, &end);
    if (port == 0)
        return;
    const uint32_t baud = *end == ',' ? parse_low32(end + 1, nullptr) : current_baud(static_cast<uint16_t>(port));
    uart_init(static_cast<int>(port), static_cast<int>(baud));
}
} // namespace

void serial_console_setup(cmdline_address command_line)
{
    if (!command_line_reachable(command_line))
        return;
    char value[console_size];
    setup_from_earlyprintk(command_line, value);
    if (serial_console_port == 0)
        setup_from_console(command_line, value);
}

} // namespace freestanding
