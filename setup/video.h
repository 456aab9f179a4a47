// The setup's video step: the table of video cards with their text-mode
// lists, mode setting, and the mode selection dialogue that setup_main runs.
#pragma once

#include <stdint.h>

namespace setup {

// Sets the mode the loader asked for in video_mode (or asks the user), keeps
// the screen's text across the change and describes the result in
// display_info. Never fails.
void setup_video();

// --- mode numbers -----------------------------------------------------------
enum video_mode_number : uint16_t {
    mode_default = 0xffff,      // 0x0f00, 80x25
    mode_extended = 0xfffe,     // 0x0f01, 80x43 (EGA) or 80x50 (VGA)
    mode_ask = 0xfffd,          // ask the user
    mode_keep_current = 0x0f04, // set nothing
    bios_mode_base = 0x0100,    // + BIOS mode 0x00-0x7f, card_bios
    vesa_mode_base = 0x0200,    // + VBE mode 0x000-0x1ff, card_vesa
    mode_flag_recalc = 0x8000,  // recompute the vertical display end after the set
};

// --- video cards ------------------------------------------------------------
struct video_mode_entry {
    uint16_t id;
    uint16_t cols;
    uint16_t rows;
    uint16_t depth; // 0: every entry is a text mode
};
static_assert(sizeof(video_mode_entry) == 8, "heap lists advance by 8 bytes");

// Shown in the menu and chosen by number when both are non-zero.
inline bool mode_listed(const video_mode_entry &entry) { return entry.cols && entry.rows; }

struct video_card {
    const char *name;
    int (*set_fn)(const video_mode_entry *entry); // 0 = success
    int (*probe_fn)();                            // builds modes, returns the count
    const video_mode_entry *modes;
    int32_t mode_count;
    int32_t scan_only;    // probe pass: 0 always, 1 after "scan"
    uint16_t range_first; // numbers range_first.. that go here unmatched
    uint16_t range_count;
};

// The cards by their place in video_cards.
enum video_card_index : int {
    card_text_adapter = 0, // the standard adapter's fixed list (VGA, EGA or CGA/MDA/HGC)
    card_vesa = 1,         // the VBE text modes
    card_bios = 2,         // BIOS modes found by "scan"
};
constexpr int video_card_count = card_bios + 1;
extern video_card video_cards[video_card_count];

// What detect_text_adapter found, the value of adapter_kind.
enum text_adapter_kind : int32_t {
    adapter_cga_mda_hgc = 0,
    adapter_ega = 1,
    adapter_vga = 2,
};

// --- video state ------------------------------------------------------------
extern int32_t adapter_kind; // a text_adapter_kind
extern int32_t forced_cols;  // geometry the last set declared, 0 = BIOS data area
extern int32_t forced_rows;
extern int32_t screen_needs_restore;
extern uint8_t probe_pass_done[2];
// VBE 3.0 s4.3: function 4F00h fills 256 bytes, but a VBE 2.0 BIOS may
// write 512 (its OEM data after them). The mode-information buffer follows
// the controller information in one object, so that such an overrun lands
// in it, scratch at that moment (every 4F01h call clears it first), and
// never in live state.
struct vbe_buffers {
    uint8_t info[256];
    uint8_t mode_info[256];
};
extern vbe_buffers vbe_buffer_pair;
inline constexpr auto &vbe_info_buf = vbe_buffer_pair.info;
inline constexpr auto &vbe_mode_info_buf = vbe_buffer_pair.mode_info;

void probe_video_cards(int pass);
[[nodiscard]] int mode_known(uint16_t id);
// 0 on success, -1 when the number names nothing, else the set function's result.
int apply_video_mode(uint16_t number);

int detect_text_adapter();
int vesa_list_text_modes();
int bios_scan_text_modes();
int adapter_set_mode(const video_mode_entry *entry);
int vesa_apply_mode(const video_mode_entry *entry);
int bios_apply_mode(const video_mode_entry *entry);
int bios_apply_mode_number(uint8_t mode);

void crtc_480_line_timing();
[[nodiscard]] uint16_t crtc_index_port();

// --- mode selection ---------------------------------------------------------
struct saved_screen_state {
    int32_t cols;
    int32_t rows;
    int32_t cursor_col;
    int32_t cursor_row;
    uint32_t cells; // setup-segment offset of the saved cells, 0 = none
};
extern saved_screen_state saved_screen;
extern uint16_t text_segment; // 0xb000 in BIOS mode 7, else 0xb800

void read_cursor_state();
void read_text_screen_state();

} // namespace setup
