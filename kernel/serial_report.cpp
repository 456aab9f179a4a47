/*
 * Writes the kernel's report to COM1 by polling, mostly as key=value lines. All output passes
 * through put_char, which hands single bytes to put_raw; the number and row printers build on it.
 * Nothing is buffered, and serial_init has to run first to set speed and framing. For a line with
 * several values, the caller opens it with begin_indexed, adds the values and closes it with
 * end_line.
 */
#include "kernel/serial_report.h"

#include "arch/x86/machine/port_io.h"
#include "arch/x86/uart_registers.h"

namespace kernel {
namespace {

namespace uart = freestanding::uart;

constexpr uint16_t com1 = 0x3f8;

void put_raw(char c)
{
    // Bounded wait: a UART that never reports ready still gets the byte.
    for (int tries = 0; tries < 0xffff; ++tries) {
        if (port_in8(com1 + uart::line_status) & uart::lsr_transmit_empty)
            break;
        cpu_pause();
    }
    port_out8(com1 + uart::transmit, uint8_t(c));
}

} // namespace

void serial_init()
{
    port_out8(com1 + uart::interrupt_enable, 0);
    // While this bit is set, the first two ports reach the divisor instead of the data and
    // interrupt registers. Writing lcr_8n1 afterwards clears it again, without which output bytes
    // would land in the divisor.
    port_out8(com1 + uart::line_control, uart::lcr_dlab);
    port_out8(com1 + uart::divisor_low, 1); // divisor 1: 115200 baud
    port_out8(com1 + uart::divisor_high, 0);
    port_out8(com1 + uart::line_control, uart::lcr_8n1);
    port_out8(com1 + uart::fifo_control, 0xc7); // FIFOs on and cleared
    port_out8(com1 + uart::modem_control, uart::mcr_dtr_rts);
}

void put_char(char c)
{
    if (c == '\n')
        put_raw('\r');
    put_raw(c);
}

void put_text(const char *text)
{
    while (*text)
        put_char(*text++);
}

// Drops leading zeros but keeps the last digit, so 0 prints as 0x0. For 0x1f0 the shift falls from
// 60 to 8, and three digits follow.
void put_hex(uint64_t value)
{
    put_text("0x");
    int shift = 60;
    while (shift > 0 && ((value >> shift) & 0xf) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        put_char("0123456789abcdef"[(value >> shift) & 0xf]);
}

namespace {

void put_hex_digits(uint64_t value, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
        put_char("0123456789abcdef"[(value >> shift) & 0xf]);
}

void put_decimal(uint64_t value)
{
    // The largest 64-bit value has 20 digits. They are produced lowest first and printed
    // backwards; the do loop gives 0 its one digit.
    char digits[20];
    int count = 0;
    do {
        digits[count++] = char('0' + value % 10);
        value /= 10;
    } while (value);
    while (count)
        put_char(digits[--count]);
}

bool all_zero(const uint8_t *bytes, size_t length)
{
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] != 0)
            return false;
    return true;
}

void put_hex_row(uint64_t offset, const uint8_t *bytes)
{
    put_hex_digits(offset, 8);
    put_text("  ");
    for (int i = 0; i < 16; ++i) {
        put_hex_digits(bytes[i], 2);
        put_text(i == 7 ? "  " : " ");
    }
    put_text(" |");
    for (int i = 0; i < 16; ++i)
        put_char(bytes[i] >= 0x20 && bytes[i] < 0x7f ? char(bytes[i]) : '.');
    put_char('|');
    end_line();
}

} // namespace

void put_hex_bytes(const void *data, size_t length)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < length; ++i)
        put_hex_digits(bytes[i], 2);
}

void report_hex(const char *key, uint64_t value)
{
    put_text(key);
    put_char('=');
    put_hex(value);
    end_line();
}

// Control characters become dots, so a line break inside the text cannot start a new report line.
void report_text(const char *key, const char *text, size_t max_length)
{
    put_text(key);
    put_char('=');
    for (size_t i = 0; i < max_length && text[i]; ++i)
        put_char(uint8_t(text[i]) < 0x20 ? '.' : text[i]);
    end_line();
}

// Rows are read as full 16 bytes, so length should be a multiple of 16. The first pass only
// counts, because the number of rows is printed ahead of them.
void report_hex_rows(const char *key, const void *data, size_t length)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    size_t rows = 0;
    for (size_t offset = 0; offset < length; offset += 16)
        rows += !all_zero(bytes + offset, 16);
    put_text(key);
    put_char('=');
    put_decimal(rows);
    end_line();
    for (size_t offset = 0; offset < length; offset += 16)
        if (!all_zero(bytes + offset, 16))
            put_hex_row(offset, bytes + offset);
    // hexdump -C ends with the offset after the last byte.
    put_hex_digits(length, 8);
    end_line();
}

void begin_indexed(const char *key, unsigned index)
{
    put_text(key);
    put_decimal(index);
    put_char('=');
}

void end_line() { put_char('\n'); }

} // namespace kernel
