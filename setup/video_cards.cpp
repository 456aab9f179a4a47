// The table of video cards and the resolution of a mode number to one card's
// entry.
#include "setup/video_machine.h"

namespace setup {

// Resolution and the menu walk the cards in this order, by video_card_index.
constinit video_card video_cards[video_card_count] = {
    {"VGA", adapter_set_mode, detect_text_adapter, nullptr, 0, 0, 0, 0},                   // card_text_adapter
    {"VESA", vesa_apply_mode, vesa_list_text_modes, nullptr, 0, 0, vesa_mode_base, 0x200}, // card_vesa
    {"BIOS", bios_apply_mode, bios_scan_text_modes, nullptr, 0, 1, bios_mode_base, 0x80},  // card_bios
};

constinit int32_t adapter_kind = adapter_cga_mda_hgc;
constinit int32_t forced_cols = 0;
constinit int32_t forced_rows = 0;
constinit int32_t screen_needs_restore = 0;
constinit uint8_t probe_pass_done[2] = {};
constinit vbe_buffers vbe_buffer_pair = {};

void probe_video_cards(int pass)
{
    if (probe_pass_done[pass])
        return;
    probe_pass_done[pass] = 1;
    for (video_card &card : video_cards)
        if (card.scan_only == pass)
            card.mode_count = card.probe_fn();
}

int mode_known(uint16_t id)
{
    for (const video_card &card : video_cards)
        for (int i = 0; i < card.mode_count; ++i)
            if (card.modes[i].id == id)
                return 1;
    return 0;
}

namespace {

// Makes the vertical display end match rows x character height, for modes a
// loader asks to be recomputed (bit 15). IBM VGA TRM CRTC 0x07, 0x11, 0x12.
void recompute_vertical_display_end()
{
    const unsigned height = bda_read8(bda_char_height);
    const unsigned rows = forced_rows ? unsigned(forced_rows) : bda_read8(bda_screen_rows_minus_1) + 1u;
    const unsigned end = rows * height - 1;
    const uint16_t port = crtc_index_port();
    crtc_write(port, crtc_vertical_retrace_end, crtc_read(port, crtc_vertical_retrace_end) & 0x7f);
    crtc_write(port, crtc_vertical_display_end, uint8_t(end));
    // Overflow bit 1 is bit 8 of the display end, bit 6 its bit 9.
    uint8_t overflow = crtc_read(port, crtc_overflow) & ~0x42;
    overflow |= (end >> 7 & 0x02) | (end >> 3 & 0x40);
    crtc_write(port, crtc_overflow, overflow);
}

// The entry that b names, and its card: a listed entry by its menu position
// first, then any entry by its id or by its geometry (rows << 8) + cols, then
// a temporary entry for the first card whose range holds b. Null for none.
const video_mode_entry *resolve_mode(unsigned b, const video_card *&card, video_mode_entry &temporary)
{
    unsigned position = 0;
    for (card = video_cards; card != video_cards + video_card_count; ++card) {
        for (int i = 0; i < card->mode_count; ++i) {
            const video_mode_entry &entry = card->modes[i];
            const bool listed = mode_listed(entry);
            if ((listed && b == position) || b == entry.id || b == (unsigned(entry.rows) << 8) + entry.cols)
                return &entry;
            position += listed;
        }
    }
    for (card = video_cards; card != video_cards + video_card_count; ++card) {
        if (b - card->range_first < card->range_count) {
            temporary.id = uint16_t(b);
            return &temporary;
        }
    }
    return nullptr;
}

} // namespace

int apply_video_mode(uint16_t number)
{
    if (number == mode_keep_current)
        return 0;
    const uint16_t n = number == mode_default ? 0x0f00 : number == mode_extended ? 0x0f01 : number;
    video_mode_entry temporary{};
    const video_card *card;
    const video_mode_entry *entry = resolve_mode(n & 0x7fff, card, temporary);
    if (!entry)
        return -1;
    if (int result = card->set_fn(entry))
        return result;
    if (n & mode_flag_recalc)
        recompute_vertical_display_end();
    return 0;
}

} // namespace setup
