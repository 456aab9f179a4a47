// The setup console (BIOS teletype, plus the serial port once one is
// configured), formatted output, the halt loop and the setup heap.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "image/layout_constants.h"

namespace setup {

void console_putc(int ch); // "\n" goes out as "\r\n"
extern "C" void console_puts(const char *text);

// printf conventions restricted to what the setup needs: flags "-+ #0",
// width and precision (digits or "*"), qualifiers h/l/L, conversions
// c s p n % o X x d i u. Every argument is one 32-bit slot.
int vsprintf(char *buffer, const char *format, va_list args);
int sprintf(char *buffer, const char *format, ...) __attribute__((format(__printf__, 2, 3)));
// Prints as it formats, character by character, with no buffer on the
// stack; output beyond 1023 characters is dropped (the result counts what
// was printed).
int printf(const char *format, ...) __attribute__((format(__printf__, 1, 2)));

// Flags of format_number.
enum format_flags : unsigned {
    FORMAT_ZERO_PAD = 1,
    FORMAT_SIGNED = 2,
    FORMAT_PLUS = 4,
    FORMAT_SPACE = 8,
    FORMAT_LEFT = 16,
    FORMAT_LOWER = 32,
    FORMAT_PREFIX = 64,
};

// Writes value in base 2..16 at out and returns the position after it;
// another base writes nothing and returns null. width/precision -1 = none.
char *format_number(char *out, int32_t value, int base, int width, int precision, unsigned flags);

extern "C" [[noreturn]] void halt_forever();

// The setup heap: setup-segment offsets, a bump area from the end of the
// zero-initialised data. Room for n bytes exists when
// int32_t(heap_limit - heap_next) >= n; users align heap_next themselves.
inline constexpr uint32_t setup_heap_start = SETUP_ZERO_DATA_END;
extern uint32_t heap_next;
extern uint32_t heap_limit;

} // namespace setup
