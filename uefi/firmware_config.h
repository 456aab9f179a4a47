// The record of the firmware's handles and entry points, and the record in
// use (firmware_config.cpp).
#pragma once

#include <stdint.h>

#include "firmware/uefi/efi_types.h"
#include "pm_part/firmware_config_layout.h"

// The firmware's handles and entry points, in the image's initialised data.
// On the machine the pm_part's linker script lays the record out (so that
// call_thunk holds the bridge's link address without a run-time relocation);
// host builds define it themselves.
struct firmware_config_record {
    efi_handle image_handle{};
    uint64_t system_table{}; // efi_system_table *
    // Boot services and ConOut, copied from the system table.
    uint64_t allocate_pool{};
    uint64_t allocate_pages{};
    uint64_t get_memory_map{};
    uint64_t free_pool{};
    uint64_t free_pages{};
    uint64_t locate_handle{};
    uint64_t handle_protocol{};
    uint64_t exit_boot_services{};
    uint64_t console_out{}; // efi_simple_text_output_protocol *
    uint64_t call_thunk{};  // firmware_call_thunk, once fixed up
    uint8_t firmware_is_64bit{};
    uint8_t padding[7]{};
};
static_assert(sizeof(firmware_config_record) == FIRMWARE_CONFIG_SIZE);
static_assert(offsetof(firmware_config_record, image_handle) == FIRMWARE_CONFIG_IMAGE_HANDLE);
static_assert(offsetof(firmware_config_record, system_table) == FIRMWARE_CONFIG_SYSTEM_TABLE);
static_assert(offsetof(firmware_config_record, allocate_pool) == FIRMWARE_CONFIG_ALLOCATE_POOL);
static_assert(offsetof(firmware_config_record, allocate_pages) == FIRMWARE_CONFIG_ALLOCATE_PAGES);
static_assert(offsetof(firmware_config_record, get_memory_map) == FIRMWARE_CONFIG_GET_MEMORY_MAP);
static_assert(offsetof(firmware_config_record, free_pool) == FIRMWARE_CONFIG_FREE_POOL);
static_assert(offsetof(firmware_config_record, free_pages) == FIRMWARE_CONFIG_FREE_PAGES);
static_assert(offsetof(firmware_config_record, locate_handle) == FIRMWARE_CONFIG_LOCATE_HANDLE);
static_assert(offsetof(firmware_config_record, handle_protocol) == FIRMWARE_CONFIG_HANDLE_PROTOCOL);
static_assert(offsetof(firmware_config_record, exit_boot_services) == FIRMWARE_CONFIG_EXIT_BOOT_SERVICES);
static_assert(offsetof(firmware_config_record, console_out) == FIRMWARE_CONFIG_CONSOLE_OUT);
static_assert(offsetof(firmware_config_record, call_thunk) == FIRMWARE_CONFIG_CALL_THUNK);
static_assert(offsetof(firmware_config_record, firmware_is_64bit) == FIRMWARE_CONFIG_FIRMWARE_IS_64BIT);

extern "C" {
// The image's record and the word through which the entries' tail finds it.
__attribute__((visibility("hidden"))) extern firmware_config_record firmware_config;
__attribute__((visibility("hidden"))) extern uint64_t firmware_config_ptr;
}

// The record in use: set by build_boot_parameter_block and efi_main as
// their first step (zero-initialised data).
extern firmware_config_record *current_firmware_config;

[[nodiscard]] firmware_config_record *get_firmware_config();

// Copies ConOut and the eight boot services the stub calls from the system
// table into config. The caller has checked the signature.
void fill_firmware_services(firmware_config_record *config);

// The first step of both firmware roads: makes config the record in use and,
// when its system table carries the signature, fills its services. False
// without the signature: nothing is known of the console either, so nothing
// is printed and no service is copied.
[[nodiscard]] bool use_firmware_config(firmware_config_record *config);
