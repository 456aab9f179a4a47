// 8250/16550 UART registers, as offsets from the I/O base, and the values
// this system writes (PC16550D data sheet, s8).
#pragma once

#include <stdint.h>

namespace freestanding::uart {
enum register_offset : uint16_t {
    transmit = 0,         // THR (write), DLAB clear
    divisor_low = 0,      // DLL, DLAB set
    interrupt_enable = 1, // IER, DLAB clear
    divisor_high = 1,     // DLM, DLAB set
    fifo_control = 2,     // FCR (write)
    line_control = 3,     // LCR
    modem_control = 4,    // MCR
    line_status = 5,      // LSR
};

constexpr uint8_t lcr_8n1 = 0x03;            // 8 data bits, no parity, 1 stop bit
constexpr uint8_t lcr_dlab = 0x80;           // divisor latch access
constexpr uint8_t mcr_dtr_rts = 0x03;        // DTR and RTS; OUT1, OUT2 and loopback off
constexpr uint8_t lsr_transmit_empty = 0x20; // THRE: the transmit holding register is free
constexpr uint32_t divisor_clock = 115200;   // 1.8432 MHz / 16
constexpr uint32_t default_baud = 9600;
} // namespace freestanding::uart
