// The UART that becomes the serial console (PC16550D data sheet, s8). There
// is no presence test and no delay between the accesses.
#include "arch/x86/uart_registers.h"
#include "lib/freestanding.h"
#include "machine/port_io.h"

namespace freestanding {

extern "C" {
constinit uint32_t serial_console_port = 0;
}

constinit const uint32_t serial_port_table[2] = {0x3F8, 0x2F8};

namespace {
// divisor = 115200 / baud, truncating. A baud of 0 would divide by zero and
// one above 115200 would give divisor 0, which stops the baud generator: the
// first falls back to the default 9600, the second runs at the fastest rate.
// Below 2 baud the quotient needs more than the latch's 16 bits; cut to 16
// bits it would be some faster rate, so it runs at the slowest instead.
uint32_t uart_divisor(uint32_t baud)
{
    constexpr uint32_t slowest_divisor = 0xFFFF;
    if (baud == 0)
        baud = uart::default_baud;
    if (baud > uart::divisor_clock)
        return 1;
    const uint32_t divisor = uart::divisor_clock / baud;
    return divisor > slowest_divisor ? slowest_divisor : divisor;
}
} // namespace

void uart_init(int port, int baud)
{
    const auto base = static_cast<uint16_t>(port);
    port_out8(base + uart::line_control, uart::lcr_8n1);
    port_out8(base + uart::interrupt_enable, 0x00);
    port_out8(base + uart::fifo_control, 0x00);
    port_out8(base + uart::modem_control, uart::mcr_dtr_rts);

    const uint32_t divisor = uart_divisor(static_cast<uint32_t>(baud));
    const uint8_t lcr = port_in8(base + uart::line_control);
    port_out8(base + uart::line_control, lcr | uart::lcr_dlab);
    port_out8(base + uart::divisor_low, static_cast<uint8_t>(divisor));
    port_out8(base + uart::divisor_high, static_cast<uint8_t>(divisor >> 8));
    port_out8(base + uart::line_control, lcr & ~uart::lcr_dlab);

    serial_console_port = static_cast<uint32_t>(port);
}

void uart_send(uint32_t port, uint8_t byte)
{
    const auto base = static_cast<uint16_t>(port);
    // An absent or stuck UART never reports ready: give up waiting after
    // this many status reads and send the byte anyway.
    constexpr uint32_t transmit_wait_reads = 65535;
    for (uint32_t reads = 1;
         !(port_in8(base + uart::line_status) & uart::lsr_transmit_empty) && reads < transmit_wait_reads; ++reads)
        cpu_pause();
    port_out8(base + uart::transmit, byte);
}

} // namespace freestanding
