// The firmware console: ConOut's OutputString, one call per character.
#include "uefi/console.h"

#include "uefi/firmware_call.h"
#include "uefi/firmware_config.h"

// The protocol's own address goes along as the first argument, as UEFI methods expect.
efi_status console_output_utf16(const char16_t *text16)
{
    uint64_t console = get_firmware_config()->console_out;
    const auto *protocol = efi_at<const efi_simple_text_output_protocol>(console);
    return firmware_call(protocol->output_string, console, text16);
}

void console_print(const char *text)
{
    // "a\n" makes three calls: "a", "\r", "\n". Each unit is followed by a zero because
    // OutputString takes a terminated string.
    for (; *text != 0; text++) {
        if (*text == '\n') {
            const char16_t carriage_return[2] = {u'\r', 0};
            (void)console_output_utf16(carriage_return);
        }
        const char16_t unit[2] = {firmware_text_unit(*text), 0};
        (void)console_output_utf16(unit);
    }
}
