// The freestanding library: memory, string and number routines, the
// command-line finders and the serial console set-up.
//
// One source, built for the 64-bit extraction, for the 16-bit setup and for
// the host. What differs between the builds comes from the build's own
// "library_mode.h" (widths, how the command line is reached).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "library_mode.h"

namespace freestanding {

void *memcpy(void *dst, const void *src, copy_size n);
void *memset(void *dst, int value, size_t n);
int mem_differs(const void *a, const void *b, copy_size n);
int str_compare(const char *a, const char *b);
int str_compare_n(const char *a, const char *b, size_t n);
size_t str_length(const char *s);
size_t str_length_max(const char *s, size_t max);
const char *str_find(const char *haystack, const char *needle);
int parse_decimal(const char *s);
uint64_t parse_unsigned(const char *s, const char **end, unsigned base);

// Command-line finders over the scan window of `address` (see the .cpp).
int find_option_value(cmdline_address address, const char *option, char *buf, int size);
int find_option_flag(cmdline_address address, const char *option);

// Serial console.
extern uint32_t serial_console_port;
extern const uint32_t serial_port_table[2];
void uart_init(int port, int baud);
void serial_console_setup();

} // namespace freestanding
