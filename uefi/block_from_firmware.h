// The boot_parameter_block of the PE road, built from what the firmware
// knows about the loaded image: its boot_header, the command line from its
// load options, and the files the command line names.
#pragma once

#include <stdint.h>

#include "firmware/uefi/efi_types.h"
#include "image/boot_parameter_block.h"
#include "uefi/firmware_config.h"

// Bytes taken for the block: more than the block itself, zero-filled whole.
constexpr uint64_t block_allocation_size = 0x4000;

// Called by efi_pe_entry with the record whose image_handle and system_table
// it has just set; null after a failure (its message printed, or none when
// the system table is not one).
extern "C" boot_parameter_block *build_boot_parameter_block(firmware_config_record *config);

// The load options' first line as NUL-terminated UTF-8 in its own pages;
// *reserved_length gets the bytes reserved. Null when no pages can be had.
[[nodiscard]] char *load_options_to_utf8(const efi_loaded_image_protocol *image, uint64_t *reserved_length);

// Applies the words of the first "efi=" option ("nochunk").
void parse_firmware_options(const char *command_line);
