// The record of the firmware in use and the copy of its entry points.
#include "uefi/firmware_config.h"

#include "uefi/firmware_call.h"

// Each firmware_call takes call_thunk from the record this points to, and the boot_services
// wrappers their entry points too, so use_firmware_config must run before the first of them.
firmware_config_record *current_firmware_config;

firmware_config_record *get_firmware_config() { return current_firmware_config; }

void fill_firmware_services(firmware_config_record *config)
{
    const auto *system_table = efi_at<const efi_system_table>(config->system_table);
    const auto *services = efi_at<const efi_boot_services>(system_table->boot_services);
    config->console_out = system_table->con_out;
    // These are copies: a later change to the firmware's table does not reach them. image_handle
    // and call_thunk are left as they were.
    config->allocate_pool = services->allocate_pool;
    config->allocate_pages = services->allocate_pages;
    config->get_memory_map = services->get_memory_map;
    config->free_pool = services->free_pool;
    config->free_pages = services->free_pages;
    config->locate_handle = services->locate_handle;
    config->handle_protocol = services->handle_protocol;
    config->exit_boot_services = services->exit_boot_services;
}

bool use_firmware_config(firmware_config_record *config)
{
    // Set ahead of the signature check, so config stays the record in use even when false is
    // returned.
    current_firmware_config = config;
    if (efi_at<const efi_system_table>(config->system_table)->header.signature != efi_system_table_signature)
        return false;
    fill_firmware_services(config);
    return true;
}
