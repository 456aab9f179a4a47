/*
 * Writes the loader's log one byte at a time to the debug port, with no buffer, so text appears in
 * call order; fail() also ends the run through the exit port.
 */
#include "tests/machine/loader/debug_console.h"

#include "arch/x86/debug_exit.h"
#include "arch/x86/machine/port_io.h"

namespace loader {

void log_text(const char *text)
{
    while (*text)
        port_out8(LOADER_DEBUG_PORT, uint8_t(*text++));
}

void log_hex(uint64_t value)
{
    log_text("0x");
    // Leading zero digits are skipped, but never the last digit: 0x1f0 prints as 0x1f0 and 0 as
    // 0x0.
    int shift = 60;
    while (shift > 0 && ((value >> shift) & 0xf) == 0)
        shift -= 4;
    for (; shift >= 0; shift -= 4)
        port_out8(LOADER_DEBUG_PORT, uint8_t("0123456789abcdef"[(value >> shift) & 0xf]));
}

void log_hex_bytes(const void *data, size_t length)
{
    const uint8_t *bytes = static_cast<const uint8_t *>(data);
    for (size_t i = 0; i < length; ++i) {
        port_out8(LOADER_DEBUG_PORT, uint8_t("0123456789abcdef"[bytes[i] >> 4]));
        port_out8(LOADER_DEBUG_PORT, uint8_t("0123456789abcdef"[bytes[i] & 0xf]));
    }
}

void log_value(const char *key, uint64_t value)
{
    log_text(key);
    log_text("=");
    log_hex(value);
    log_text("\n");
}

void fail(const char *message)
{
    log_text("loader_error=");
    log_text(message);
    log_text("\n");
    port_out8(DEBUG_EXIT_PORT, LOADER_EXIT_ERROR);
    // Keeps the noreturn promise should the exit port not stop the machine.
    for (;;)
        asm volatile("cli; hlt");
}

} // namespace loader
