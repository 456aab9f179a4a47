// Formatted output of the setup (format.cpp).
#pragma once

#include <stdarg.h>
#include <stdint.h>

namespace setup {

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

} // namespace setup
