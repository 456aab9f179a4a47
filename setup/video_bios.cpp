// card_bios: text modes found by setting BIOS mode numbers one by one, after
// "scan" at the menu.
#include "machine/port_io.h"
#include "setup/setup_entry.h"
#include "setup/video_machine.h"
#include "variant/library_mode.h"

namespace setup {

namespace {

// Mode control and miscellaneous registers, bit 0 = graphics
// (IBM VGA TRM attribute controller 0x10, graphics controller 0x06).
constexpr uint16_t attribute_address = 0x3c0;
constexpr uint16_t attribute_data_read = 0x3c1;
constexpr uint16_t graphics_address = 0x3ce;
constexpr uint16_t graphics_data = 0x3cf;
constexpr uint16_t input_status_1_offset = 6; // 0x3da or 0x3ba, from the CRTC index port

VIDEO_HELPER bool graphics_bit(uint16_t address_port, uint8_t index, uint16_t data_port)
{
    port_out8(address_port, index);
    return port_in8(data_port) & 1;
}

} // namespace

int bios_apply_mode_number(uint8_t mode)
{
    bios_regs regs;
    video_bios(regs, mode);
    video_bios(regs, 0x0f00);
    const uint8_t current = regs.al & 0x7f;
    screen_needs_restore = 1;
    if (current == mode)
        return 0;
    // The mode did not take: go back to the one the video step started in.
    const uint8_t start = setup_block.display_info.bios_video_mode;
    if (current != start)
        video_bios(regs, start);
    return -1;
}

int bios_apply_mode(const video_mode_entry *entry) { return bios_apply_mode_number(uint8_t(entry->id)); }

int bios_scan_text_modes()
{
    if (adapter_kind != adapter_ega && adapter_kind != adapter_vga)
        return 0;
    const uint8_t start = setup_block.display_info.bios_video_mode;
    const uint16_t port = crtc_index_port();
    video_cards[card_bios].modes = start_heap_list();
    int count = 0;
    for (uint16_t id = bios_mode_base + 0x14; id < bios_mode_base + 0x80; ++id) {
        if (!heap_has_entry_room())
            break;
        if (mode_known(id) || bios_apply_mode_number(uint8_t(id - bios_mode_base)))
            continue;
        // A text mode: neither controller in graphics, cursor at the start.
        // Reading input status 1 first puts the attribute controller's
        // flip-flop on the index, wherever the BIOS left it.
        (void)port_in8(port + input_status_1_offset);
        if (graphics_bit(attribute_address, 0x10, attribute_data_read) ||
            graphics_bit(graphics_address, 0x06, graphics_data) || crtc_read(port, crtc_cursor_location_low))
            continue;
        append_heap_entry(id, bda_read16(bda_screen_cols), uint16_t(bda_read8(bda_screen_rows_minus_1) + 1));
        ++count;
    }
    bios_apply_mode_number(start);
    return count;
}

} // namespace setup
