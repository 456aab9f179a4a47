// convert_memory_map against a model of the conversion: firmware types to
// address-range types (unknown ones dropped), neighbours of one range type
// merged, the first 128 entries in the block and the rest in the extension
// record, which is appended to the end of the extra data list. Every other
// byte of the block, and every byte of the extension past what it holds,
// stays as it was; the map and the extension are blocks of exactly their
// size, so no read or write past them goes unseen.
//
// Input: descriptor size, extension room, length of the extra data list
// already there, then the descriptors, a few bytes each (type, where it
// starts relative to the one before, its page count).
#include <algorithm>
#include <memory>
#include <vector>

#include "image/block_rules.h"
#include "tests/fuzz/fuzz_support.h"
#include "uefi/memory_map_convert.h"

namespace {

constexpr uint8_t block_fill = 0x5a;
constexpr uint8_t extension_fill = 0x77;

struct range {
    uint64_t base;
    uint64_t length;
    uint32_t type;
};

// UEFI 2.10 s7.2 memory types 0-14 as address-range types.
uint32_t range_type(uint32_t firmware_type)
{
    switch (firmware_type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 7: return 1;  // loader and boot services code and data, conventional memory
    case 8: return 5;  // unusable
    case 9: return 3;  // ACPI reclaimable
    case 10: return 4; // ACPI NVS
    case 14: return 7; // persistent
    default: return 2; // reserved, runtime services, MMIO, PAL code
    }
}

std::vector<efi_memory_descriptor> read_descriptors(fuzz_input &in)
{
    std::vector<efi_memory_descriptor> descriptors;
    uint64_t previous_start = 0, previous_end = 0;
    while (in.left() != 0) {
        const uint8_t shape = in.byte();
        efi_memory_descriptor d{};
        d.type = (shape & 0x0f) == 0x0f ? in.u32() : shape & 0x0f;
        switch (shape >> 4 & 3) {
        case 0: d.physical_start = previous_end; break;
        case 1: d.physical_start = previous_end + uint64_t(in.byte()) * efi_page_size; break;
        case 2: d.physical_start = in.u64(); break;
        default: d.physical_start = previous_start; break;
        }
        switch (shape >> 6) {
        case 0: d.number_of_pages = in.byte(); break;
        case 1: d.number_of_pages = in.u16(); break;
        case 2: d.number_of_pages = in.u64(); break;
        default: d.number_of_pages = 0; break;
        }
        d.attribute = 0xf;
        previous_start = d.physical_start;
        previous_end = d.physical_start + d.number_of_pages * efi_page_size;
        descriptors.push_back(d);
    }
    return descriptors;
}

// The converted entries, at most `room` of them.
std::vector<range> model_conversion(const std::vector<efi_memory_descriptor> &descriptors, uint64_t room)
{
    std::vector<range> entries;
    for (const efi_memory_descriptor &d : descriptors) {
        if (d.type > 14)
            continue;
        const range next{d.physical_start, d.number_of_pages * efi_page_size, range_type(d.type)};
        if (!entries.empty() && entries.back().type == next.type &&
            entries.back().base + entries.back().length == next.base) {
            entries.back().length += next.length;
            continue;
        }
        if (entries.size() == room)
            break;
        entries.push_back(next);
    }
    return entries;
}

bool same(const memory_map_entry &entry, const range &expected)
{
    return entry.base == expected.base && entry.length == expected.length && entry.type == expected.type;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    const uint8_t size_choice = in.byte();
    // Strides that firmware uses are multiples of 8 (the record's alignment);
    // shorter than the record is a fault the conversion must survive.
    const uint64_t descriptor_size = size_choice & 0x80 ? size_choice % 40 : 40 + 8 * (size_choice % 8);
    const uint8_t room_choice = in.byte();
    const unsigned list_length = in.byte() % 3;
    const std::vector<efi_memory_descriptor> descriptors = read_descriptors(in);

    // The map as the firmware lays it out, with a partial record at the end
    // now and then; the stride's slack is not zero.
    const uint64_t map_size = descriptors.size() * descriptor_size + (room_choice >> 6 == 3 ? descriptor_size / 2 : 0);
    std::unique_ptr<uint8_t[]> map(new uint8_t[map_size + 1]);
    std::memset(map.get(), 0xa5, map_size + 1);
    if (descriptor_size >= sizeof(efi_memory_descriptor))
        for (size_t i = 0; i < descriptors.size(); ++i)
            std::memcpy(map.get() + i * descriptor_size, &descriptors[i], sizeof(efi_memory_descriptor));

    // The extension as exit_boot sizes it for this many descriptors, or
    // smaller, or none.
    const uint64_t count = descriptor_size >= sizeof(efi_memory_descriptor) ? map_size / descriptor_size : 0;
    uint64_t beyond = count > MEMORY_MAP_CAPACITY ? count - MEMORY_MAP_CAPACITY : 0;
    if (room_choice & 0x20)
        beyond -= std::min<uint64_t>(beyond, room_choice & 0x1f);
    const bool no_extension = beyond == 0 && (room_choice & 0x10);
    const uint64_t capacity = no_extension ? 0 : EXTRA_DATA_HEADER_SIZE + MEMORY_MAP_ENTRY_SIZE * beyond;
    std::unique_ptr<uint8_t[]> extension_bytes(new uint8_t[capacity + 1]);
    std::memset(extension_bytes.get(), extension_fill, capacity + 1);
    const memory_map_extension_buffer extension{no_extension ? 0 : efi_address(extension_bytes.get()), capacity};

    // A block whose every byte is known, with the map and a list already there.
    auto block = std::make_unique<boot_parameter_block>();
    std::memset(block.get(), block_fill, sizeof *block);
    std::vector<extra_data_record> list(list_length);
    for (size_t i = 0; i < list.size(); ++i)
        list[i] = {i + 1 < list.size() ? efi_address(&list[i + 1]) : 0, 3, 0};
    block->header.extra_data_list = list.empty() ? 0 : efi_address(list.data());
    block->firmware_info.fw_memory_map_low = split_address_low(efi_address(map.get()));
    block->firmware_info.fw_memory_map_high = split_address_high(efi_address(map.get()));
    block->firmware_info.fw_memory_map_size = uint32_t(map_size);
    block->firmware_info.fw_descriptor_size = uint32_t(descriptor_size);
    const boot_parameter_block before = *block;

    convert_memory_map(block.get(), extension);

    FUZZ_CHECK(block->e801_memory_kb == 0x8000, "e801_memory_kb");
    if (descriptor_size < sizeof(efi_memory_descriptor))
        return 0; // records too short to read: exit_boot's to refuse, nothing to compare

    const std::vector<range> expected = model_conversion(descriptors, MEMORY_MAP_CAPACITY + beyond);
    const size_t in_block = std::min<size_t>(expected.size(), MEMORY_MAP_CAPACITY);
    FUZZ_CHECK(block->memory_map_count == in_block,
               "memory_map_count " + std::to_string(block->memory_map_count) + ", model " + std::to_string(in_block));
    for (size_t i = 0; i < in_block; ++i)
        FUZZ_CHECK(same(block->memory_map[i], expected[i]), "memory_map entry " + std::to_string(i));

    boot_parameter_block unchanged = *block;
    std::memcpy(unchanged.memory_map, before.memory_map, sizeof before.memory_map);
    unchanged.memory_map_count = before.memory_map_count;
    unchanged.e801_memory_kb = before.e801_memory_kb;
    const bool extended = expected.size() > MEMORY_MAP_CAPACITY;
    if (extended && list.empty()) {
        FUZZ_CHECK(block->header.extra_data_list == extension.address, "the extension does not start the list");
        unchanged.header.extra_data_list = before.header.extra_data_list;
    }
    FUZZ_CHECK(std::memcmp(&unchanged, &before, sizeof before) == 0, "a block byte outside the map changed");
    for (size_t i = in_block; i < MEMORY_MAP_CAPACITY; ++i)
        FUZZ_CHECK(std::memcmp(&block->memory_map[i], &before.memory_map[i], sizeof(memory_map_entry)) == 0,
                   "a memory_map slot past the count changed");

    uint64_t used = 0;
    if (extended) {
        FUZZ_CHECK(list.empty() || list.back().next == extension.address, "the extension is not at the list's end");
        const auto *record = efi_at<extra_data_record>(extension.address);
        FUZZ_CHECK(record->next == 0 && record->type == EXTRA_DATA_MEMORY_MAP_EXTENSION, "the extension's header");
        FUZZ_CHECK(record->len == MEMORY_MAP_ENTRY_SIZE * (expected.size() - MEMORY_MAP_CAPACITY), "its len");
        const auto *entries = efi_at<memory_map_entry>(extension.address + EXTRA_DATA_HEADER_SIZE);
        for (size_t i = MEMORY_MAP_CAPACITY; i < expected.size(); ++i)
            FUZZ_CHECK(same(entries[i - MEMORY_MAP_CAPACITY], expected[i]), "extension entry " + std::to_string(i));
        used = EXTRA_DATA_HEADER_SIZE + record->len;
    } else {
        FUZZ_CHECK(list.empty() || list.back().next == 0, "the list changed without an extension");
    }
    FUZZ_CHECK(std::all_of(extension_bytes.get() + used, extension_bytes.get() + capacity + 1,
                           [](uint8_t byte) { return byte == extension_fill; }),
               "an extension byte past its entries changed");
    return 0;
}
