// Port I/O on the machine. Host builds put tests/host/fakes first on the
// include path and get recording fakes with the same names instead.
#pragma once

#include <stdint.h>

inline void port_out8(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

// One 16-bit OUT: port gets the low byte, port + 1 the high byte (how the
// VGA index/data pairs take an index and its value in one access).
inline void port_out16(uint16_t port, uint16_t value) { asm volatile("outw %0, %1" : : "a"(value), "Nd"(port)); }

[[nodiscard]] inline uint8_t port_in8(uint16_t port)
{
    uint8_t value;
    asm volatile("inb %1, %0" : "=a"(value) : "Nd"(port));
    return value;
}

// A write to port 0x80, the customary delay between accesses to slow devices.
inline void io_delay() { port_out8(0x80, 0); }

// PAUSE, the spin-wait hint.
inline void cpu_pause() { asm volatile("pause"); }
