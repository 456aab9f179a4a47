// The kernel's report: key=value lines on COM1, which the kernel programs
// itself (115200 8N1), whatever console the boot image used.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace kernel {

void serial_init();
void put_char(char c);
void put_text(const char *text);
void put_hex(uint64_t value);
void put_hex_bytes(const void *data, size_t length);

// "key=0x...\n"
void report_hex(const char *key, uint64_t value);
// "key=text\n"; control bytes in the text are shown as '.'.
void report_text(const char *key, const char *text, size_t max_length);
// "key=<count>" in decimal, then the count rows of the 16-byte lines of
// `data` that are not all zero, and the offset after its end, as hexdump -C
// prints them:
//   00000200  eb 66 48 64 72 53 0d 02  00 00 00 00 00 10 00 00  |.fHdrS..........|
//   00001000
// `length` is a multiple of 16.
void report_hex_rows(const char *key, const void *data, size_t length);
// "key<index>=" with the value left to the caller, who ends the line.
void begin_indexed(const char *key, unsigned index);
void end_line();

} // namespace kernel
