// The firmware framebuffer, described in the block's display_info for the
// kernel proper.
#pragma once

#include <stdint.h>

#include "firmware/uefi/efi_graphics.h"
#include "image/boot_parameter_block.h"

// Clears display_info, then describes the mode of a GOP device (the console
// one first) or, when no GOP device answers, of a UGA device (a PCI one
// first). Prints nothing; display_type stays 0 when nothing answers.
void setup_display_info(boot_parameter_block *block);

// fb_depth, fb_line_length and the colour fields for one pixel format. The
// formats without a pixel layout read fb_width, so the caller writes it first.
void fill_pixel_layout(display_info *display, uint32_t pixels_per_scan_line, efi_pixel_bitmask masks,
                       uint32_t pixel_format);
