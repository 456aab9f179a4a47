// load_options_to_utf8 over the fake firmware against a model of its
// contract: the first line of the UTF-16 load options (up to a NUL or a
// newline unit, within LoadOptionsSize / 2 units), surrogate pairs as one
// code point and lone surrogates as U+FFFD. The text is read back with a
// strict UTF-8 decoder (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF), so a wrong encoding cannot hide behind a model that
// makes the same mistake. The reserved length is the counting pass's, and
// nothing is written outside it.
//
// Input: a mode byte, a cut byte, then the load options' bytes. The mode may
// drop the LoadOptions pointer or make LoadOptionsSize smaller than the bytes.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "tests/fuzz/fuzz_firmware.h"
#include "tests/fuzz/fuzz_support.h"
#include "uefi/block_from_firmware.h"
#include "uefi/memory.h"

namespace {

constexpr uint8_t untouched = 0xaa;

bool is_high(uint32_t unit) { return unit >= 0xd800 && unit <= 0xdbff; }
bool is_low(uint32_t unit) { return unit >= 0xdc00 && unit <= 0xdfff; }

struct model {
    std::vector<uint32_t> code_points;
    uint64_t reserved = 1; // the NUL
};

model expected_text(const uint8_t *bytes, uint64_t size)
{
    std::vector<uint32_t> units;
    for (uint64_t i = 0; bytes != nullptr && i / 2 < size / 2; i += 2) {
        const uint32_t unit = bytes[i] | bytes[i + 1] << 8;
        if (unit == 0 || unit == '\n')
            break;
        units.push_back(unit);
    }
    model m;
    for (size_t i = 0; i < units.size(); ++i) {
        const uint32_t unit = units[i];
        m.reserved += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        if (is_high(unit) && i + 1 < units.size() && is_low(units[i + 1])) {
            m.code_points.push_back(0x10000 + ((unit - 0xd800) << 10) + (units[i + 1] - 0xdc00));
            m.reserved += 3;
            ++i;
        } else {
            m.code_points.push_back(unit >= 0xd800 && unit <= 0xdfff ? 0xfffd : unit);
        }
    }
    return m;
}

// Strict UTF-8 (RFC 3629 s3, s4); none when the text is not well formed.
std::optional<std::vector<uint32_t>> decode_utf8(const uint8_t *text, size_t length)
{
    std::vector<uint32_t> code_points;
    for (size_t i = 0; i < length;) {
        const uint8_t lead = text[i];
        size_t count;
        uint32_t value, least;
        if (lead < 0x80)
            count = 1, value = lead, least = 0;
        else if (lead >= 0xc2 && lead <= 0xdf)
            count = 2, value = lead & 0x1f, least = 0x80;
        else if (lead >= 0xe0 && lead <= 0xef)
            count = 3, value = lead & 0x0f, least = 0x800;
        else if (lead >= 0xf0 && lead <= 0xf4)
            count = 4, value = lead & 0x07, least = 0x10000;
        else
            return std::nullopt;
        if (length - i < count)
            return std::nullopt;
        for (size_t k = 1; k < count; ++k) {
            if ((text[i + k] & 0xc0) != 0x80)
                return std::nullopt;
            value = value << 6 | (text[i + k] & 0x3f);
        }
        if (value < least || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
            return std::nullopt;
        code_points.push_back(value);
        i += count;
    }
    return code_points;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz_firmware fuzz(16);
    fuzz_input in(data, size);
    const uint8_t mode = in.byte();
    const uint8_t cut = in.byte();
    const std::vector<uint8_t> bytes = in.rest();

    // The options in a block of exactly their size, so that a read past it
    // is caught.
    std::unique_ptr<uint8_t[]> options(bytes.empty() ? nullptr : new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), options.get());
    uint64_t declared = bytes.size();
    if (mode & 0x02)
        declared -= std::min<uint64_t>(cut, declared);
    const bool absent = (mode & 0x01) || bytes.empty();

    fuzz.begin_run(untouched);
    efi_loaded_image_protocol &image = fuzz.firmware.loaded_image;
    image.load_options = absent ? 0 : efi_address(options.get());
    image.load_options_size = uint32_t(declared);

    uint64_t reserved = 0;
    char *text = load_options_to_utf8(&image, &reserved);
    FUZZ_CHECK(text != nullptr, "no command line though the firmware has the memory");

    const model expected = expected_text(absent ? nullptr : options.get(), declared);
    FUZZ_CHECK(reserved == expected.reserved,
               "reserved length " + std::to_string(reserved) + ", model " + std::to_string(expected.reserved));
    const uint64_t address = efi_address(text);
    FUZZ_CHECK(fuzz.in_region(address, reserved), "the text lies outside the firmware's memory");
    const size_t length = strnlen(text, reserved);
    FUZZ_CHECK(length < reserved, "no NUL within the reserved length");
    const auto decoded = decode_utf8(reinterpret_cast<const uint8_t *>(text), length);
    FUZZ_CHECK(decoded.has_value(), "the command line is not well-formed UTF-8");
    FUZZ_CHECK(*decoded == expected.code_points, "the command line holds other code points than the options");

    // Nothing written outside the reserved bytes.
    const uint8_t *region = fuzz.region_bytes_at(fuzz.region);
    const uint8_t *start = region + (address - fuzz.region), *end = start + reserved;
    auto is_untouched = [](uint8_t byte) { return byte == untouched; };
    FUZZ_CHECK(std::all_of(region, start, is_untouched) && std::all_of(end, region + fuzz.region_bytes, is_untouched),
               "a byte written outside the reserved length");

    fuzz.check_end_of_run(1);
    free_pages_rounded(reserved, address);
    fuzz.check_end_of_run(0);
    return 0;
}
