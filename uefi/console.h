// The firmware console (console.cpp): ConOut's OutputString.
#pragma once

#include <stdint.h>

#include "firmware/uefi/efi_types.h"

// One byte of the stub's text as one unit of the firmware's: sign-extended,
// with no UTF-8 decoding, so bytes 0x80-0xff become 0xff80-0xffff.
[[nodiscard]] constexpr char16_t firmware_text_unit(char byte)
{
    return static_cast<char16_t>(static_cast<int16_t>(static_cast<int8_t>(byte)));
}

// ConOut's OutputString(console_out, text16); returns its status.
efi_status console_output_utf16(const char16_t *text16);
// An ASCII text, one OutputString call per byte ("\n" is preceded by "\r");
// the console's status is ignored.
void console_print(const char *text);
