// The display description: GOP first, UGA only when no GOP mode is known.
#include "uefi/display_info.h"

#include "firmware/uefi/efi_pci.h"
#include "lib/freestanding.h"
#include "uefi/firmware_call.h"
#include "uefi/locate_handle_buffer.h"

namespace {

// The lowest run of set bits of a mask: its position and length. Bits above
// a gap belong to no colour field.
void mask_field(uint32_t mask, uint8_t *size, uint8_t *position)
{
    *size = 0;
    *position = 0;
    // Without this return the first loop below would never end, as shifting 0 never brings up a
    // set bit.
    if (mask == 0)
        return;
    // For 0x07e0 this loop shifts five times (position 5) and the next one six times (size 6).
    while ((mask & 1) == 0) {
        mask >>= 1;
        ++*position;
    }
    while ((mask & 1) != 0) {
        mask >>= 1;
        ++*size;
    }
}

// Sets four 8-bit fields, as in the 32-bit layouts, at the given bit positions.
void set_colours(display_info *display, uint8_t red_pos, uint8_t green_pos, uint8_t blue_pos, uint8_t rsvd_pos)
{
    display->red_size = display->green_size = display->blue_size = display->rsvd_size = 8;
    display->red_pos = red_pos;
    display->green_pos = green_pos;
    display->blue_pos = blue_pos;
    display->rsvd_pos = rsvd_pos;
}

// A copy of what describe_gop_mode() needs, so that the handle list can be freed independently of
// it.
struct gop_mode {
    efi_graphics_output_mode_information info;
    uint64_t frame_buffer_base;
};

// The walk over the GOP handles: the first console handle whose current
// mode can be read wins, else the first handle whose mode can be read.
bool find_gop_mode(const efi_handle *handles, uint64_t count, gop_mode *found)
{
    efi_guid gop_guid = efi_graphics_output_protocol_guid;
    efi_guid console_guid = efi_console_out_device_guid;
    bool recorded = false;
    for (uint64_t i = 0; i < count; i++) {
        void *interface = nullptr;
        // A handle that does not yield the protocol is passed over; one bad device does not end
        // the search.
        if (efi_failed(boot_services::handle_protocol(handles[i], &gop_guid, &interface)) || interface == nullptr)
            continue;
        auto *gop = static_cast<efi_graphics_output_protocol *>(interface);
        void *marker = nullptr;
        // Only the status matters: a handle that carries the console-out GUID counts as a console,
        // and marker itself is not used.
        bool is_console = !efi_failed(boot_services::handle_protocol(handles[i], &console_guid, &marker));
        const auto *mode = efi_at<const efi_graphics_output_protocol_mode>(gop->mode);
        uint64_t info_size = 0;
        efi_graphics_output_mode_information *info = nullptr;
        // Asks for the details of the mode that is currently set; no mode is changed.
        if (efi_failed(firmware_call(gop->query_mode, gop, mode->mode, &info_size, &info)))
            continue;
        // With handles A, B and C, where only C is a console, A is recorded, B is skipped here,
        // and C then replaces A and ends the walk.
        if (recorded && !is_console)
            continue;
        found->info = *info;
        found->frame_buffer_base = mode->frame_buffer_base;
        recorded = true;
        if (is_console)
            break;
    }
    return recorded;
}

void describe_gop_mode(display_info *display, const gop_mode &mode)
{
    display->display_type = DISPLAY_TYPE_FIRMWARE_FRAMEBUFFER;
    display->fb_width = uint16_t(mode.info.horizontal_resolution);
    display->fb_height = uint16_t(mode.info.vertical_resolution);
    display->fb_base = uint32_t(mode.frame_buffer_base);
    display->fb_pages = 1;
    // Stands between the width, which some formats read, and fb_size, which needs the line length.
    // For 1024x768 with 1024 pixels per scan line at 32 bits, the line is 4096 bytes and fb_size
    // 3145728.
    fill_pixel_layout(display, mode.info.pixels_per_scan_line, mode.info.pixel_information, mode.info.pixel_format);
    display->fb_size = uint32_t(display->fb_line_length) * uint32_t(display->fb_height);
    display->fb_capabilities |= 1;
}

// Returns whether a GOP mode was described.
bool describe_from_gop(display_info *display)
{
    efi_guid gop_guid = efi_graphics_output_protocol_guid;
    uint64_t count = 0;
    efi_status first_answer;
    efi_handle *handles = locate_handle_buffer(&gop_guid, &count, &first_answer, nullptr);
    if (first_answer == efi_status::success)
        return true; // an empty list is an answer: no UGA query follows
    // False sends setup_display_info() on to UGA, both here and when handles exist but none has a
    // readable mode.
    if (handles == nullptr)
        return false;
    gop_mode mode;
    bool recorded = find_gop_mode(handles, count, &mode);
    if (recorded)
        describe_gop_mode(display, mode);
    // The list belongs to this function and is released whether or not a mode was found; mode
    // holds its own copy.
    boot_services::free_pool(handles);
    return recorded;
}

// Takes the first handle with a readable mode that also carries PCI I/O, else the first with a
// readable mode. When there is none, display is left untouched.
void describe_from_uga(display_info *display)
{
    efi_guid uga_guid = efi_uga_draw_protocol_guid;
    efi_guid pci_guid = efi_pci_io_protocol_guid;
    uint64_t count = 0;
    efi_handle *handles = locate_handle_buffer(&uga_guid, &count, nullptr, nullptr);
    if (handles == nullptr)
        return;
    uint32_t width = 0;
    uint32_t height = 0;
    bool taken = false;
    for (uint64_t i = 0; i < count; i++) {
        void *interface = nullptr;
        if (efi_failed(boot_services::handle_protocol(handles[i], &uga_guid, &interface)) || interface == nullptr)
            continue;
        void *pci = nullptr;
        // The status is not needed: pci stays null from its initialisation unless the handle
        // offers the protocol, and is used only as a yes or no.
        boot_services::handle_protocol(handles[i], &pci_guid, &pci);
        uint32_t mode_width, mode_height, depth, refresh;
        auto *uga = static_cast<efi_uga_draw_protocol *>(interface);
        if (efi_failed(firmware_call(uga->get_mode, uga, &mode_width, &mode_height, &depth, &refresh)))
            continue;
        // A second device without PCI must not replace the first one; a PCI device still may.
        if (taken && pci == nullptr)
            continue;
        width = mode_width;
        height = mode_height;
        if (pci != nullptr)
            break;
        taken = true;
    }
    boot_services::free_pool(handles);
    // Both are still 0 when no mode was read, and display_type then keeps its 0.
    if (width == 0 && height == 0)
        return;
    display->display_type = DISPLAY_TYPE_FIRMWARE_FRAMEBUFFER;
    display->fb_width = uint16_t(width);
    display->fb_height = uint16_t(height);
    display->fb_depth = 32;
    // Red at bit 16, green at 8, blue at 0: the same layout as the blue-green-red format below.
    set_colours(display, 16, 8, 0, 24);
}

} // namespace

void fill_pixel_layout(display_info *display, uint32_t pixels_per_scan_line, efi_pixel_bitmask masks,
                       uint32_t pixel_format)
{
    // The raw number comes from the firmware; values outside the enumeration end up in the default
    // case.
    switch (static_cast<efi_pixel_format>(pixel_format)) {
    case efi_pixel_format::red_green_blue_reserved_8bit:
        display->fb_depth = 32;
        display->fb_line_length = uint16_t(pixels_per_scan_line * 4);
        set_colours(display, 0, 8, 16, 24);
        return;
    case efi_pixel_format::blue_green_red_reserved_8bit:
        display->fb_depth = 32;
        display->fb_line_length = uint16_t(pixels_per_scan_line * 4);
        set_colours(display, 16, 8, 0, 24);
        return;
    case efi_pixel_format::bit_mask: {
        mask_field(masks.red_mask, &display->red_size, &display->red_pos);
        mask_field(masks.green_mask, &display->green_size, &display->green_pos);
        mask_field(masks.blue_mask, &display->blue_size, &display->blue_pos);
        mask_field(masks.reserved_mask, &display->rsvd_size, &display->rsvd_pos);
        // The depth is the sum of the field widths. Masks 0xf800, 0x07e0, 0x001f and 0 give 5 + 6
        // + 5 + 0 = 16 bits, and 800 pixels per scan line then make 800 * 16 / 8 = 1600 bytes.
        uint32_t depth = uint32_t(display->red_size) + display->green_size + display->blue_size + display->rsvd_size;
        display->fb_depth = uint16_t(depth);
        display->fb_line_length = uint16_t((pixels_per_scan_line * depth) / 8);
        return;
    }
    default: // PixelBltOnly and unknown formats: no framebuffer layout
        display->fb_depth = 4;
        // Four bits per pixel are half a byte, so a width of 800 gives 400. This uses the visible
        // width, not pixels_per_scan_line.
        display->fb_line_length = uint16_t(display->fb_width / 2);
        display->red_size = display->red_pos = 0;
        display->green_size = display->green_pos = 0;
        display->blue_size = display->blue_pos = 0;
        display->rsvd_size = display->rsvd_pos = 0;
        return;
    }
}

void setup_display_info(boot_parameter_block *block)
{
    display_info *display = &block->display_info;
    // Must come first: the paths below write only some of the fields, and fb_capabilities is
    // combined with its old value.
    freestanding::memset(display, 0, sizeof(*display));
    // A true result can also mean an empty GOP answer, in which case the description stays all
    // zero.
    if (!describe_from_gop(display))
        describe_from_uga(display);
}
