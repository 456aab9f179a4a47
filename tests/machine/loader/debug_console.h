// The loader's log: QEMU's isa-debugcon at port 0xe9, one OUT per byte and
// nothing to program, so COM1 and COM2 carry only what the image and the
// kernel send. key=value lines, like the kernel's report.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define LOADER_DEBUG_PORT 0xe9
#define LOADER_EXIT_ERROR 0x7e /* isa-debug-exit: QEMU exit status 0xfd */

namespace loader {

void log_text(const char *text);
void log_hex(uint64_t value);
void log_hex_bytes(const void *data, size_t length);
void log_value(const char *key, uint64_t value); // "key=0x...\n"
[[noreturn]] void fail(const char *message);     // logs and ends the run

} // namespace loader
