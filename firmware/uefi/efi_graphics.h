// The graphics protocols the display description reads, written from the
// UEFI specification: only what is called or read. Like efi_types.h,
// function members are u64 words that only firmware_call_thunk calls.
#pragma once

#include "firmware/uefi/efi_types.h"

// UEFI 2.10 s12.9 EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID
constexpr efi_guid efi_graphics_output_protocol_guid = {
    0x9042a9de, 0x23dc, 0x4a38, {0x96, 0xfb, 0x7a, 0xde, 0xd0, 0x80, 0x51, 0x6a}};
// The marker the firmware's console splitter puts on every handle it writes
// the console to; an interface-less protocol, only its presence counts.
constexpr efi_guid efi_console_out_device_guid = {
    0xd3b36f2c, 0xd551, 0x11d4, {0x9a, 0x46, 0x00, 0x90, 0x27, 0x3f, 0xc1, 0x4d}};
// EFI_UGA_DRAW_PROTOCOL_GUID (EFI 1.1 and UEFI 2.0; GOP replaced it)
constexpr efi_guid efi_uga_draw_protocol_guid = {
    0x982c298b, 0xf4fa, 0x41cb, {0xb8, 0x38, 0x77, 0xaa, 0x68, 0x8f, 0xb8, 0x39}};

// --- EFI_GRAPHICS_PIXEL_FORMAT (UEFI 2.10 s12.9) --------------------------------
enum class efi_pixel_format : uint32_t {
    red_green_blue_reserved_8bit = 0,
    blue_green_red_reserved_8bit = 1,
    bit_mask = 2,
    blt_only = 3,
};

// UEFI 2.10 s12.9 EFI_PIXEL_BITMASK
struct efi_pixel_bitmask {
    uint32_t red_mask;
    uint32_t green_mask;
    uint32_t blue_mask;
    uint32_t reserved_mask;
};
static_assert(sizeof(efi_pixel_bitmask) == 16);

// UEFI 2.10 s12.9 EFI_GRAPHICS_OUTPUT_MODE_INFORMATION
struct efi_graphics_output_mode_information {
    uint32_t version;
    uint32_t horizontal_resolution;
    uint32_t vertical_resolution;
    uint32_t pixel_format; // efi_pixel_format, raw: the firmware may report any value
    efi_pixel_bitmask pixel_information;
    uint32_t pixels_per_scan_line;
};
static_assert(offsetof(efi_graphics_output_mode_information, horizontal_resolution) == 0x04);
static_assert(offsetof(efi_graphics_output_mode_information, vertical_resolution) == 0x08);
static_assert(offsetof(efi_graphics_output_mode_information, pixel_format) == 0x0c);
static_assert(offsetof(efi_graphics_output_mode_information, pixel_information) == 0x10);
static_assert(offsetof(efi_graphics_output_mode_information, pixels_per_scan_line) == 0x20);
static_assert(sizeof(efi_graphics_output_mode_information) == 0x24);

// UEFI 2.10 s12.9 EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE
struct efi_graphics_output_protocol_mode {
    uint32_t max_mode;
    uint32_t mode; // the current mode number
    uint64_t info; // EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *
    uint64_t size_of_info;
    uint64_t frame_buffer_base;
    uint64_t frame_buffer_size;
};
static_assert(offsetof(efi_graphics_output_protocol_mode, mode) == 0x04);
static_assert(offsetof(efi_graphics_output_protocol_mode, frame_buffer_base) == 0x18);
static_assert(sizeof(efi_graphics_output_protocol_mode) == 0x28);

// UEFI 2.10 s12.9 EFI_GRAPHICS_OUTPUT_PROTOCOL
struct efi_graphics_output_protocol {
    // QueryMode(This, UINT32 mode_number, UINTN *size_of_info,
    //           EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **info)
    uint64_t query_mode;
    uint64_t set_mode;
    uint64_t blt;
    uint64_t mode; // EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE *
};
static_assert(offsetof(efi_graphics_output_protocol, query_mode) == 0x00);
static_assert(offsetof(efi_graphics_output_protocol, mode) == 0x18);

// EFI_UGA_DRAW_PROTOCOL (EFI 1.1 and UEFI 2.0; GOP replaced it)
struct efi_uga_draw_protocol {
    // GetMode(This, UINT32 *horizontal_resolution, UINT32 *vertical_resolution,
    //         UINT32 *color_depth, UINT32 *refresh_rate)
    uint64_t get_mode;
    uint64_t set_mode;
    uint64_t blt;
};
static_assert(offsetof(efi_uga_draw_protocol, get_mode) == 0x00);
