// The boot_parameter_block, the boot_header and the records inside them.
//
// One packed definition serves the 16-bit setup, the 32-bit entry, the
// 64-bit stages, the image builder and the host tests: fixed-width fields
// only, addresses as u32/u64 physical addresses, never native pointers.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "image/layout_constants.h"

// Lays out a 4096-byte page that a boot loader and the boot stages fill and read at fixed byte
// offsets. display_info, firmware_info, boot_header and the memory map are embedded by value; an
// extra_data_record lies elsewhere and is reached through the physical address in
// header.extra_data_list. Initrd and command-line values are split, low half in the header and
// high half from 0x0c0 on, so both halves must be written together. Nothing here runs: the
// static_asserts stop the build when a checked member moves, and the unused_ members hold the gaps
// open.
struct __attribute__((packed)) display_info {
    uint8_t cursor_col;          // 0x00
    uint8_t cursor_row;          // 0x01
    // Sixteen bits of KiB stop at 65535, just under 64 MiB; the 32-bit e801_memory_kb in the block
    // can express more.
    uint16_t extended_memory_kb; // 0x02: INT 15h AH=88h, not display data
    uint16_t display_page;       // 0x04
    uint8_t bios_video_mode;     // 0x06
    uint8_t text_cols;           // 0x07
    uint8_t display_flags;       // 0x08
    uint8_t unused_09;
    uint16_t ega_info; // 0x0a
    uint8_t unused_0c[2];
    uint8_t text_rows;    // 0x0e
    uint8_t display_type; // 0x0f
    uint16_t char_height; // 0x10
    uint16_t fb_width;    // 0x12
    uint16_t fb_height;   // 0x14
    uint16_t fb_depth;    // 0x16
    uint32_t fb_base;     // 0x18
    uint32_t fb_size;     // 0x1c
    uint8_t unused_20[4];
    uint16_t fb_line_length; // 0x24
    // Each colour is a pair: width in bits, then the position of its lowest bit. For 32-bit pixels
    // stored blue, green, red, reserved, the sizes are all 8 and the positions are blue 0, green
    // 8, red 16, reserved 24.
    uint8_t red_size;        // 0x26
    uint8_t red_pos;
    uint8_t green_size;
    uint8_t green_pos;
    uint8_t blue_size;
    uint8_t blue_pos;
    uint8_t rsvd_size;
    uint8_t rsvd_pos; // 0x2d
    uint8_t unused_2e[4];
    uint16_t fb_pages; // 0x32
    uint8_t unused_34[2];
    // Needs the packed attribute: 0x36 is not a multiple of 4, so natural alignment would move
    // this member to 0x38.
    uint32_t fb_capabilities; // 0x36
    uint8_t unused_3a[6];
};

// Packed to 20 bytes, so in an array every second entry has its 64-bit members off an 8-byte
// boundary. Copy the values out rather than taking plain uint64_t pointers to them.
struct __attribute__((packed)) memory_map_entry {
    uint64_t base;
    uint64_t length;
    uint32_t type; // ACPI address-range type
};

// ACPI address-range types (ACPI 6.4 s15 table 15.312).
enum memory_range_type : uint32_t {
    // This numbering is not that of efi_memory_type, so firmware types must be translated, not
    // copied: conventional memory is 7 there and would read here as persistent.
    memory_range_usable = 1,
    memory_range_reserved = 2,
    memory_range_acpi_reclaimable = 3,
    memory_range_acpi_nvs = 4,
    memory_range_unusable = 5,
    memory_range_persistent = 7,
};

// append_extra_data_record sets next to 0 and then walks from the head to the last record. A
// record may therefore be appended only once: adding the current tail again would link it to
// itself, and the next walk would not end.
struct __attribute__((packed)) extra_data_record {
    uint64_t next; // physical address of the next record, 0 = last
    uint32_t type;
    uint32_t len; // data bytes after this header
    // uint8_t data[len];
};

// The two 64-bit addresses are split and their halves are not adjacent (the system table is at
// 0x1c4 and 0x1d8), so neither can be read as one uint64_t. Step through the memory map by
// fw_descriptor_size, which may exceed sizeof(efi_memory_descriptor).
struct __attribute__((packed)) firmware_info {
    uint32_t fw_loader_signature; // "KX64"
    uint32_t fw_system_table_low;
    uint32_t fw_descriptor_size;
    uint32_t fw_descriptor_version;
    uint32_t fw_memory_map_low;
    uint32_t fw_memory_map_size;
    uint32_t fw_system_table_high;
    uint32_t fw_memory_map_high;
};

#define FIRMWARE_LOADER_SIGNATURE_KX64 0x3436584b /* "KX64" in memory order */

// Starts at the odd block offset 0x1f1 and runs 119 bytes, to 0x268. Packing keeps the 16-bit
// root_read_only directly behind the single first byte; without it that member and those after it
// would shift.
struct __attribute__((packed)) boot_header {
    uint8_t setup_sector_count;        // 0x1f1
    uint16_t root_read_only;           // 0x1f2
    // Counted in 16-byte paragraphs: 0x1000 stands for 64 KiB.
    uint32_t pm_part_paragraphs;       // 0x1f4
    uint16_t obsolete_ram_size;        // 0x1f8
    uint16_t video_mode;               // 0x1fa
    uint16_t root_device;              // 0x1fc
    uint16_t boot_signature;           // 0x1fe
    uint8_t setup_jump[2];             // 0x200
    uint32_t header_magic;             // 0x202 "HdrS"
    uint16_t protocol_version;         // 0x206
    uint16_t real_mode_switch_hook[2]; // 0x208: offset, then segment
    uint16_t old_load_segment;         // 0x20c
    uint16_t version_text_offset;      // 0x20e
    uint8_t loader_type;               // 0x210
    uint8_t load_flags;                // 0x211
    uint16_t setup_move_bytes;         // 0x212
    uint32_t entry_32bit_address;      // 0x214
    // Low 32 bits only. An initrd at 0x123456000 has 0x23456000 here and 1 in initrd_address_high;
    // set_block_initrd writes both, for the size as well.
    uint32_t initrd_address;           // 0x218
    uint32_t initrd_size;              // 0x21c
    uint32_t boot_sector_hook;         // 0x220
    uint16_t heap_end_offset;          // 0x224
    uint8_t loader_version_ext;        // 0x226
    uint8_t loader_type_ext;           // 0x227
    uint32_t command_line_address;     // 0x228
    uint32_t initrd_address_limit;     // 0x22c
    uint32_t load_alignment;           // 0x230
    uint8_t relocatable;               // 0x234
    // A power of two given by its exponent: 21 means 2 MiB.
    uint8_t min_alignment_log2;        // 0x235
    uint16_t extended_load_flags;      // 0x236
    uint32_t command_line_limit;       // 0x238
    uint32_t platform_subarch;         // 0x23c
    uint64_t platform_subarch_data;    // 0x240
    uint32_t payload_start;            // 0x248
    uint32_t payload_size;             // 0x24c
    // Holds the whole 64-bit address, so unlike the initrd and command-line addresses it has no
    // high half elsewhere. 0 means an empty list.
    uint64_t extra_data_list;          // 0x250
    uint64_t preferred_load_address;   // 0x258
    uint32_t run_size;                 // 0x260
    uint32_t efi_handover_offset;      // 0x264
};

struct __attribute__((packed)) boot_parameter_block {
    struct display_info display_info; // 0x000
    uint8_t cleared_area_40[20];      // 0x040
    uint8_t unused_054[12];
    uint32_t gsic_query_result[4]; // 0x060: EAX, EBX, ECX, EDX
    uint8_t unused_070[48];
    uint8_t bios_config_table[16]; // 0x0a0
    uint8_t unused_0b0[16];
    // The three high halves lie in the first stale range (0x0c0, 256 bytes). When the sentinel is
    // non-zero they are cleared, leaving only addresses and sizes below 4 GiB.
    uint32_t initrd_address_high;       // 0x0c0
    uint32_t initrd_size_high;          // 0x0c4
    uint32_t command_line_address_high; // 0x0c8
    uint8_t unused_0cc[0x1c0 - 0x0cc];
    struct firmware_info firmware_info; // 0x1c0
    uint32_t e801_memory_kb;            // 0x1e0
    uint32_t entry_stack_scratch;       // 0x1e4
    // Eight bits can count to 255 but memory_map has 128 entries, so bound the count by
    // MEMORY_MAP_CAPACITY before indexing.
    uint8_t memory_map_count;           // 0x1e8
    uint8_t unused_1e9[2];
    uint8_t kbd_shift_flags; // 0x1eb
    uint8_t unused_1ec[3];
    // Lies inside the stale range at 0x1eb (6 bytes, up to 0x1f0), so the clearing that it
    // triggers also resets it, along with kbd_shift_flags.
    uint8_t stale_data_sentinel; // 0x1ef
    uint8_t unused_1f0;
    struct boot_header header; // 0x1f1
    uint8_t unused_268[0x2d0 - 0x268];
    struct memory_map_entry memory_map[MEMORY_MAP_CAPACITY]; // 0x2d0
    // The gap is only partly cleared as stale data: 0xcd0 to 0xcff and 0xeec to the end, not the
    // bytes between.
    uint8_t unused_cd0[0x1000 - 0xcd0];
};

// --- layout checks --------------------------------------------------------
static_assert(sizeof(display_info) == 64, "display_info is 64 bytes");
// The offset checks alone would miss lost packing here: base, length and type would stay at 0, 8
// and 16 while the size grew from 20 to 24, moving each entry after the first.
static_assert(sizeof(memory_map_entry) == MEMORY_MAP_ENTRY_SIZE, "memory_map_entry is 20 bytes");
static_assert(sizeof(extra_data_record) == EXTRA_DATA_HEADER_SIZE, "extra_data_record header");
static_assert(sizeof(firmware_info) == 32, "firmware_info is 32 bytes");
static_assert(sizeof(boot_header) == BOOT_HEADER_SIZE, "boot_header is 119 bytes");
// Also fixes the map's capacity: 0x2d0 + 128 * 20 = 0xcd0, and the 0x330 bytes of unused_cd0
// complete 0x1000. Another capacity fails unless that gap changes too.
static_assert(sizeof(boot_parameter_block) == BLOCK_SIZE, "boot_parameter_block is 4096 bytes");

#define DISPLAY_AT(field, offset) static_assert(offsetof(display_info, field) == (offset), #field)
DISPLAY_AT(cursor_col, 0x00);
DISPLAY_AT(cursor_row, 0x01);
DISPLAY_AT(extended_memory_kb, 0x02);
DISPLAY_AT(display_page, 0x04);
DISPLAY_AT(bios_video_mode, 0x06);
DISPLAY_AT(text_cols, 0x07);
DISPLAY_AT(display_flags, 0x08);
DISPLAY_AT(ega_info, 0x0a);
DISPLAY_AT(text_rows, 0x0e);
DISPLAY_AT(display_type, 0x0f);
DISPLAY_AT(char_height, 0x10);
DISPLAY_AT(fb_width, 0x12);
DISPLAY_AT(fb_height, 0x14);
DISPLAY_AT(fb_depth, 0x16);
DISPLAY_AT(fb_base, 0x18);
DISPLAY_AT(fb_size, 0x1c);
DISPLAY_AT(fb_line_length, 0x24);
DISPLAY_AT(red_size, 0x26);
DISPLAY_AT(red_pos, 0x27);
DISPLAY_AT(green_size, 0x28);
DISPLAY_AT(green_pos, 0x29);
DISPLAY_AT(blue_size, 0x2a);
DISPLAY_AT(blue_pos, 0x2b);
DISPLAY_AT(rsvd_size, 0x2c);
DISPLAY_AT(rsvd_pos, 0x2d);
DISPLAY_AT(fb_pages, 0x32);
DISPLAY_AT(fb_capabilities, 0x36);
#undef DISPLAY_AT

static_assert(offsetof(memory_map_entry, base) == 0x00, "base");
static_assert(offsetof(memory_map_entry, length) == 0x08, "length");
static_assert(offsetof(memory_map_entry, type) == 0x10, "type");
static_assert(offsetof(extra_data_record, next) == 0x00, "next");
static_assert(offsetof(extra_data_record, type) == 0x08, "type");
static_assert(offsetof(extra_data_record, len) == 0x0c, "len");

// Adds the structure's place in the block, so the list below uses block offsets: 0x1c0 + 0x04 =
// 0x1c4 for fw_system_table_low.
#define FIRMWARE_AT(field, offset)                                                                                     \
    static_assert(BLOCK_FIRMWARE_INFO + offsetof(firmware_info, field) == (offset), #field)
FIRMWARE_AT(fw_loader_signature, 0x1c0);
FIRMWARE_AT(fw_system_table_low, 0x1c4);
FIRMWARE_AT(fw_descriptor_size, 0x1c8);
FIRMWARE_AT(fw_descriptor_version, 0x1cc);
FIRMWARE_AT(fw_memory_map_low, 0x1d0);
FIRMWARE_AT(fw_memory_map_size, 0x1d4);
FIRMWARE_AT(fw_system_table_high, 0x1d8);
FIRMWARE_AT(fw_memory_map_high, 0x1dc);
#undef FIRMWARE_AT

// Header fields, checked at their file/block offsets.
#define HEADER_AT(field, offset) static_assert(BLOCK_BOOT_HEADER + offsetof(boot_header, field) == (offset), #field)
HEADER_AT(setup_sector_count, HDR_SETUP_SECTOR_COUNT);
HEADER_AT(root_read_only, HDR_ROOT_READ_ONLY);
HEADER_AT(pm_part_paragraphs, HDR_PM_PART_PARAGRAPHS);
HEADER_AT(obsolete_ram_size, HDR_OBSOLETE_RAM_SIZE);
HEADER_AT(video_mode, HDR_VIDEO_MODE);
HEADER_AT(root_device, HDR_ROOT_DEVICE);
HEADER_AT(boot_signature, HDR_BOOT_SIGNATURE);
HEADER_AT(setup_jump, HDR_SETUP_JUMP);
HEADER_AT(header_magic, HDR_HEADER_MAGIC);
HEADER_AT(protocol_version, HDR_PROTOCOL_VERSION);
HEADER_AT(real_mode_switch_hook, HDR_REAL_MODE_SWITCH_HOOK);
HEADER_AT(old_load_segment, HDR_OLD_LOAD_SEGMENT);
HEADER_AT(version_text_offset, HDR_VERSION_TEXT_OFFSET);
HEADER_AT(loader_type, HDR_LOADER_TYPE);
HEADER_AT(load_flags, HDR_LOAD_FLAGS);
HEADER_AT(setup_move_bytes, HDR_SETUP_MOVE_BYTES);
HEADER_AT(entry_32bit_address, HDR_ENTRY_32BIT_ADDRESS);
HEADER_AT(initrd_address, HDR_INITRD_ADDRESS);
HEADER_AT(initrd_size, HDR_INITRD_SIZE);
HEADER_AT(boot_sector_hook, HDR_BOOT_SECTOR_HOOK);
HEADER_AT(heap_end_offset, HDR_HEAP_END_OFFSET);
HEADER_AT(loader_version_ext, HDR_LOADER_VERSION_EXT);
HEADER_AT(loader_type_ext, HDR_LOADER_TYPE_EXT);
HEADER_AT(command_line_address, HDR_COMMAND_LINE_ADDRESS);
HEADER_AT(initrd_address_limit, HDR_INITRD_ADDRESS_LIMIT);
HEADER_AT(load_alignment, HDR_LOAD_ALIGNMENT);
HEADER_AT(relocatable, HDR_RELOCATABLE);
HEADER_AT(min_alignment_log2, HDR_MIN_ALIGNMENT_LOG2);
HEADER_AT(extended_load_flags, HDR_EXTENDED_LOAD_FLAGS);
HEADER_AT(command_line_limit, HDR_COMMAND_LINE_LIMIT);
HEADER_AT(platform_subarch, HDR_PLATFORM_SUBARCH);
HEADER_AT(platform_subarch_data, HDR_PLATFORM_SUBARCH_DATA);
HEADER_AT(payload_start, HDR_PAYLOAD_START);
HEADER_AT(payload_size, HDR_PAYLOAD_SIZE);
HEADER_AT(extra_data_list, HDR_EXTRA_DATA_LIST);
HEADER_AT(preferred_load_address, HDR_PREFERRED_LOAD_ADDRESS);
HEADER_AT(run_size, HDR_RUN_SIZE);
HEADER_AT(efi_handover_offset, HDR_EFI_HANDOVER_OFFSET);
#undef HEADER_AT

#define BLOCK_AT(field, offset) static_assert(offsetof(boot_parameter_block, field) == (offset), #field)
BLOCK_AT(display_info, BLOCK_DISPLAY_INFO);
BLOCK_AT(cleared_area_40, 0x040);
BLOCK_AT(gsic_query_result, BLOCK_GSIC_QUERY_RESULT);
BLOCK_AT(bios_config_table, BLOCK_BIOS_CONFIG_TABLE);
BLOCK_AT(initrd_address_high, BLOCK_INITRD_ADDRESS_HIGH);
BLOCK_AT(initrd_size_high, BLOCK_INITRD_SIZE_HIGH);
BLOCK_AT(command_line_address_high, BLOCK_COMMAND_LINE_ADDRESS_HIGH);
BLOCK_AT(firmware_info, BLOCK_FIRMWARE_INFO);
BLOCK_AT(e801_memory_kb, BLOCK_E801_MEMORY_KB);
BLOCK_AT(entry_stack_scratch, BLOCK_ENTRY_STACK_SCRATCH);
BLOCK_AT(memory_map_count, BLOCK_MEMORY_MAP_COUNT);
BLOCK_AT(kbd_shift_flags, BLOCK_KBD_SHIFT_FLAGS);
BLOCK_AT(stale_data_sentinel, BLOCK_STALE_DATA_SENTINEL);
BLOCK_AT(header, BLOCK_BOOT_HEADER);
BLOCK_AT(memory_map, BLOCK_MEMORY_MAP);
#undef BLOCK_AT
