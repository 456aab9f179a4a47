// Offsets and constants of the boot image's shared formats, as plain
// preprocessor numbers so that assembly, the builder and C++ all take them
// from one place. boot_parameter_block.h checks every record offset below
// against the
// packed C++ definitions.
#pragma once

// --- boot_parameter_block offsets -------------------------------------------
#define BLOCK_SIZE 0x1000
#define BLOCK_DISPLAY_INFO 0x000
#define BLOCK_GSIC_QUERY_RESULT 0x060
#define BLOCK_BIOS_CONFIG_TABLE 0x0a0
#define BLOCK_INITRD_ADDRESS_HIGH 0x0c0
#define BLOCK_INITRD_SIZE_HIGH 0x0c4
#define BLOCK_COMMAND_LINE_ADDRESS_HIGH 0x0c8
#define BLOCK_FIRMWARE_INFO 0x1c0
#define BLOCK_E801_MEMORY_KB 0x1e0
#define BLOCK_ENTRY_STACK_SCRATCH 0x1e4
#define BLOCK_MEMORY_MAP_COUNT 0x1e8
#define BLOCK_KBD_SHIFT_FLAGS 0x1eb
#define BLOCK_STALE_DATA_SENTINEL 0x1ef
#define BLOCK_BOOT_HEADER 0x1f1
#define BLOCK_MEMORY_MAP 0x2d0

// --- boot_header offsets (the same in the image file and in the block) ------
#define HDR_SETUP_SECTOR_COUNT 0x1f1
#define HDR_ROOT_READ_ONLY 0x1f2
#define HDR_PM_PART_PARAGRAPHS 0x1f4
#define HDR_OBSOLETE_RAM_SIZE 0x1f8
#define HDR_VIDEO_MODE 0x1fa
#define HDR_ROOT_DEVICE 0x1fc
#define HDR_BOOT_SIGNATURE 0x1fe
#define HDR_SETUP_JUMP 0x200
#define HDR_HEADER_MAGIC 0x202
#define HDR_PROTOCOL_VERSION 0x206
#define HDR_REAL_MODE_SWITCH_HOOK 0x208
#define HDR_OLD_LOAD_SEGMENT 0x20c
#define HDR_VERSION_TEXT_OFFSET 0x20e
#define HDR_LOADER_TYPE 0x210
#define HDR_LOAD_FLAGS 0x211
#define HDR_SETUP_MOVE_BYTES 0x212
#define HDR_ENTRY_32BIT_ADDRESS 0x214
#define HDR_INITRD_ADDRESS 0x218
#define HDR_INITRD_SIZE 0x21c
#define HDR_BOOT_SECTOR_HOOK 0x220
#define HDR_HEAP_END_OFFSET 0x224
#define HDR_LOADER_VERSION_EXT 0x226
#define HDR_LOADER_TYPE_EXT 0x227
#define HDR_COMMAND_LINE_ADDRESS 0x228
#define HDR_INITRD_ADDRESS_LIMIT 0x22c
#define HDR_LOAD_ALIGNMENT 0x230
#define HDR_RELOCATABLE 0x234
#define HDR_MIN_ALIGNMENT_LOG2 0x235
#define HDR_EXTENDED_LOAD_FLAGS 0x236
#define HDR_COMMAND_LINE_LIMIT 0x238
#define HDR_PLATFORM_SUBARCH 0x23c
#define HDR_PLATFORM_SUBARCH_DATA 0x240
#define HDR_PAYLOAD_START 0x248
#define HDR_PAYLOAD_SIZE 0x24c
#define HDR_EXTRA_DATA_LIST 0x250
#define HDR_PREFERRED_LOAD_ADDRESS 0x258
#define HDR_RUN_SIZE 0x260
#define HDR_EFI_HANDOVER_OFFSET 0x264
#define HDR_END 0x268
#define BOOT_HEADER_SIZE (HDR_END - HDR_SETUP_SECTOR_COUNT)

// --- flag bits -----------------------------------------------------------
#define LOAD_FLAG_BIT1 0x02
#define LOAD_FLAG_KEEP_SEGMENTS 0x40
#define LOAD_FLAG_HEAP_VALID 0x80
#define EXT_LOAD_FLAG_FILES_ANY_ADDRESS 0x0002

// --- values built into the image ------------------------------------------
#define HEADER_MAGIC_HDRS 0x53726448 /* "HdrS" */
#define PROTOCOL_VERSION 0x020d
#define BOOT_SIGNATURE 0xaa55
#define MIN_LOAD_ADDRESS 0x1000000
#define IMAGE_LOAD_ALIGNMENT 0x1000000
#define MIN_ALIGNMENT_LOG2 0x15
#define SETUP_SECTOR_COUNT 0x1e
#define SECTOR_SIZE 0x200

// --- file layout ----------------------------------------------------------
#define SETUP_PART_FILE_OFFSET 0x200
#define PM_PART_FILE_OFFSET ((SETUP_SECTOR_COUNT + 1) * SECTOR_SIZE) /* 0x3e00 */
#define SETUP_ENTRY_OFFSET 0x268
#define VERSION_TEXT_FILE_OFFSET 0x3300
#define SETUP_END_SIGNATURE_OFFSET 0x3dd8
#define SETUP_END_SIGNATURE 0x5a5aaa55
#define DUMMY_RELOC_BLOCK_OFFSET 0x3de0
#define SETUP_ZERO_DATA_START 0x3de0
#define SETUP_ZERO_DATA_END 0x50f0
#define SETUP_BLOCK_OFFSET 0x40d0

// pm_part offsets fixed by loaders and firmware entries.
#define PM_ENTRY_32BIT 0x000
#define PM_ENTRY_64BIT 0x200
#define PM_EFI_PE_ENTRY 0x210
#define PM_ENTRY_64BIT_BODY 0x2a0
#define PM_EFI_HANDOVER_ENTRY 0x390
#define PM_PAYLOAD_START 0x3b4
#define EFI_HANDOVER_OFFSET (PM_EFI_HANDOVER_ENTRY - PM_ENTRY_64BIT)

// Extraction working memory behind the loaded file (pm_part offsets are
// relative to the end of the copied image, see the pm_part linker script).
#define EXTRACTION_HEAP_SIZE 0x10000
#define BOOT_STACK_SIZE 0x4000
#define PAGE_TABLE_PAGES 6
#define PAGE_TABLE_BYTES (PAGE_TABLE_PAGES * 0x1000)

// --- records --------------------------------------------------------------
#define MEMORY_MAP_CAPACITY 128
#define MEMORY_MAP_ENTRY_SIZE 20
#define DISPLAY_TYPE_VGA_TEXT 0x01
#define DISPLAY_TYPE_FIRMWARE_FRAMEBUFFER 0x70
#define EXTRA_DATA_MEMORY_MAP_EXTENSION 1
#define EXTRA_DATA_PCI_ROM_RECORD 3
#define EXTRA_DATA_HEADER_SIZE 16

// --- descriptor-table selectors shared by every table the system loads ----
#define SELECTOR_CODE 0x10
#define SELECTOR_DATA 0x18
#define SELECTOR_TSS 0x20
