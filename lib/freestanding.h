// The freestanding library: memory, string and number routines, the
// command-line finders and the serial console set-up.
//
// One source, built for the 64-bit extraction, for the 16-bit setup and for
// the host. What differs between the builds comes from the build's own
// "variant/library_mode.h" (widths, which command lines it reaches, the
// routines only one build has), chosen by the include path.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "variant/library_mode.h"

namespace freestanding {

// Copies n bytes upwards, lowest byte first: safe for overlapping ranges
// with dst below src.
void *memcpy(void *dst, const void *src, copy_size n);
void *memset(void *dst, int value, size_t n);
// 0 when the n bytes (n >= 1) are equal, 1 otherwise.
int mem_differs(const void *a, const void *b, copy_size n);
// a[i] - b[i] at the first difference, as unsigned bytes.
// Kept on purpose though no stage calls it: part of the library's routines.
int str_compare(const char *a, const char *b);
// -1, 0 or +1 over at most n bytes; 0 with n = length of b: a begins with b.
int str_compare_n(const char *a, const char *b, size_t n);
size_t str_length(const char *s);
size_t str_length_max(const char *s, size_t max);
// First occurrence of needle, haystack for an empty needle, else null.
const char *str_find(const char *haystack, const char *needle);
// Leading decimal digits, 32 bits, wrapping; no sign, no blanks.
// Kept on purpose though no stage calls it: part of the library's routines.
int parse_decimal(const char *s);
// Base 0 takes 0x (hexadecimal), 0 (octal) or decimal; base 16 skips a 0x.
// Wraps modulo 2^64; *end (when end is not null) gets the first byte not taken.
uint64_t parse_unsigned(const char *s, const char **end, unsigned base);

// Command-line finders. The text at `address` is read through a real-mode
// style window (see cmdline.cpp); address 0 means no command line.
//
// find_option_value: -1 when there is no command line or no word name=value;
// else the full length of the last such value. buf gets at most size - 1 of
// its bytes and a NUL (size 0: nothing; address 0: buf untouched).
int find_option_value(cmdline_address address, const char *option, char *buf, int size);
// find_option_flag: 1-based offset of the first word equal to option,
// 0 when there is none, -1 when there is no command line.
int find_option_flag(cmdline_address address, const char *option);

// Serial console. serial_console_port keeps C linkage: linker scripts and
// assembly take its address.
extern "C" uint32_t serial_console_port;    // I/O base, 0 = no serial console
extern const uint32_t serial_port_table[2]; // ttyS0, ttyS1
void uart_init(int port, int baud);
// Sends one byte once the transmitter is free, or after 65535 status reads.
void uart_send(uint32_t port, uint8_t byte);
// Reads "earlyprintk" and "console" from the command line at command_line
// (0: none) and programs the UART they name. The caller reads the address
// from its block at the time of the call.
void serial_console_setup(cmdline_address command_line);

} // namespace freestanding
