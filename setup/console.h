// The setup console (BIOS teletype, plus the serial port once one is
// configured) and the halt loop after the last message (console.cpp).
#pragma once

#include <stdint.h>

namespace setup {

void console_putc(int ch); // "\n" goes out as "\r\n"
extern "C" void console_puts(const char *text);

extern "C" [[noreturn]] void halt_forever();

} // namespace setup
