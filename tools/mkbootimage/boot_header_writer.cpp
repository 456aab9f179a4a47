/*
 * Fills a boot_header from fixed values and the sizes and offsets of the finished link, then
 * copies it over its place in the image. It must run once those values are known, and the copy
 * replaces the whole header range, including fields left at zero.
 */
#include "tools/mkbootimage/boot_header_writer.h"

#include <cstring>

#include "image/boot_parameter_block.h"

namespace mkbootimage {

namespace {

// Image values that only loaders read, or that the old protocols fix.
constexpr uint16_t root_read_only = 1;
constexpr uint16_t video_mode_normal = 0xffff;
constexpr uint16_t old_load_segment = 0x1000;
constexpr uint8_t load_flags_image = 0x01;
constexpr uint16_t setup_move_bytes = 0x8000;
constexpr uint32_t entry_32bit_address = 0x100000; // where BIOS loaders put the pm_part
constexpr uint32_t initrd_address_limit = 0x7fffffff;
constexpr uint16_t extended_load_flags_image = 0x0001 | EXT_LOAD_FLAG_FILES_ANY_ADDRESS | 0x0008;
constexpr uint32_t command_line_limit = 0x7ff;
constexpr uint8_t short_jump = 0xeb;

} // namespace

void write_boot_header(std::span<uint8_t> file, const image_values &values)
{
    boot_header header{};
    // The boot sector is not counted, hence the - 1: a pm_part at 0x2000 with 512-byte sectors
    // would give 16 - 1 = 15.
    header.setup_sector_count = PM_PART_FILE_OFFSET / SECTOR_SIZE - 1;
    header.root_read_only = root_read_only;
    // Counts 16-byte units and drops a remainder, so the size should be a multiple of 16.
    header.pm_part_paragraphs = values.pm_part_size / 16;
    header.video_mode = video_mode_normal;
    header.boot_signature = BOOT_SIGNATURE;
    // A short jump to the first byte after the header, the setup entry.
    header.setup_jump[0] = short_jump;
    // The processor counts the distance from the end of the two-byte jump: from 0x200 to 0x268 it
    // is 0x66.
    header.setup_jump[1] = SETUP_ENTRY_OFFSET - (HDR_SETUP_JUMP + 2);
    header.header_magic = HEADER_MAGIC_HDRS;
    header.protocol_version = PROTOCOL_VERSION;
    header.old_load_segment = old_load_segment;
    header.version_text_offset = VERSION_TEXT_FILE_OFFSET - SETUP_PART_FILE_OFFSET;
    header.load_flags = load_flags_image;
    header.setup_move_bytes = setup_move_bytes;
    header.entry_32bit_address = entry_32bit_address;
    // The end of the setup's zero-initialised data.
    header.heap_end_offset = SETUP_ZERO_DATA_END;
    header.initrd_address_limit = initrd_address_limit;
    header.load_alignment = IMAGE_LOAD_ALIGNMENT;
    header.relocatable = 1;
    header.min_alignment_log2 = MIN_ALIGNMENT_LOG2;
    header.extended_load_flags = extended_load_flags_image;
    header.command_line_limit = command_line_limit;
    header.payload_start = PM_PAYLOAD_START;
    header.payload_size = values.payload_size;
    header.preferred_load_address = MIN_LOAD_ADDRESS;
    header.run_size = values.run_size;
    // Stored relative to the 64-bit entry, so the handover entry must not lie below it.
    header.efi_handover_offset = values.efi_handover_entry - PM_ENTRY_64BIT;
    // The span must already reach to the end of the header; no size is checked here.
    std::memcpy(file.data() + HDR_SETUP_SECTOR_COUNT, &header, sizeof header);
}

} // namespace mkbootimage
