// Host stand-in for the machine's port I/O: every access goes to the fake in
// fake_port_io.cpp, which records it and answers reads from a script.
#pragma once

#include <stdint.h>

void port_out8(uint16_t port, uint8_t value);
void port_out16(uint16_t port, uint16_t value); // recorded as its two byte writes
[[nodiscard]] uint8_t port_in8(uint16_t port);
void io_delay();
void cpu_pause();
