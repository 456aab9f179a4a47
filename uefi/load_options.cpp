// load_options_to_utf8: the image's UTF-16 load options as the command line.
//
// Only the first line counts: the text ends at the first NUL or newline unit,
// or after LoadOptionsSize / 2 units (an odd last byte is ignored). UTF-8 as
// RFC 3629: a surrogate pair becomes one 4-byte code point, a lone surrogate
// U+FFFD.
#include "uefi/block_from_firmware.h"
#include "uefi/memory.h"

namespace {

bool ends_text(char16_t unit) { return unit == 0 || unit == u'\n'; }
bool is_high_surrogate(char16_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }
bool is_surrogate(char16_t unit) { return unit >= 0xd800 && unit <= 0xdfff; }

// Bytes reserved for one unit: a surrogate counts 3, as if it stood alone,
// so a pair reserves 6 and writes 4.
uint64_t reserved_bytes(char16_t unit) { return unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3; }

char *put_code_point(char *out, uint32_t c)
{
    if (c < 0x80) {
        *out++ = char(c);
    } else if (c < 0x800) {
        *out++ = char(0xc0 | (c >> 6));
        *out++ = char(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        *out++ = char(0xe0 | (c >> 12));
        *out++ = char(0x80 | ((c >> 6) & 0x3f));
        *out++ = char(0x80 | (c & 0x3f));
    } else {
        *out++ = char(0xf0 | (c >> 18));
        *out++ = char(0x80 | ((c >> 12) & 0x3f));
        *out++ = char(0x80 | ((c >> 6) & 0x3f));
        *out++ = char(0x80 | (c & 0x3f));
    }
    return out;
}

constexpr uint32_t replacement_character = 0xfffd;

} // namespace

char *load_options_to_utf8(const efi_loaded_image_protocol *image, uint64_t *reserved_length)
{
    const auto *units = efi_at<const char16_t>(image->load_options);
    uint64_t available = image->load_options_size / 2;

    uint64_t count = 0;
    uint64_t reserved = 1; // the NUL
    if (units != nullptr)
        for (; count < available && !ends_text(units[count]); count++)
            reserved += reserved_bytes(units[count]);

    uint64_t address = 0;
    if (alloc_pages_lowest(reserved, 0, &address) != efi_status::success)
        return nullptr;
    char *text = efi_at<char>(address);
    char *out = text;
    for (uint64_t i = 0; i < count; i++) {
        char16_t unit = units[i];
        if (is_high_surrogate(unit) && i + 1 < count && is_low_surrogate(units[i + 1])) {
            out = put_code_point(out, 0x10000 + ((uint32_t(unit) & 0x3ff) << 10) + (uint32_t(units[i + 1]) & 0x3ff));
            i++;
        } else {
            out = put_code_point(out, is_surrogate(unit) ? replacement_character : unit);
        }
    }
    *out = 0;
    *reserved_length = reserved;
    return text;
}
