// Offsets of the UEFI stub's firmware_config record as plain numbers, for
// the pm_part's linker script, which lays the record out, and the entries'
// assembly; uefi/firmware_config.h checks them against the C++ record.
#pragma once

#define FIRMWARE_CONFIG_IMAGE_HANDLE 0x00
#define FIRMWARE_CONFIG_SYSTEM_TABLE 0x08
#define FIRMWARE_CONFIG_ALLOCATE_POOL 0x10
#define FIRMWARE_CONFIG_ALLOCATE_PAGES 0x18
#define FIRMWARE_CONFIG_GET_MEMORY_MAP 0x20
#define FIRMWARE_CONFIG_FREE_POOL 0x28
#define FIRMWARE_CONFIG_FREE_PAGES 0x30
#define FIRMWARE_CONFIG_LOCATE_HANDLE 0x38
#define FIRMWARE_CONFIG_HANDLE_PROTOCOL 0x40
#define FIRMWARE_CONFIG_EXIT_BOOT_SERVICES 0x48
#define FIRMWARE_CONFIG_CONSOLE_OUT 0x50
#define FIRMWARE_CONFIG_CALL_THUNK 0x58
#define FIRMWARE_CONFIG_FIRMWARE_IS_64BIT 0x60
#define FIRMWARE_CONFIG_SIZE 0x68
