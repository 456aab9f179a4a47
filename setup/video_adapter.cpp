// card_text_adapter: the standard text adapter, driven through the video BIOS and the
// VGA registers, with a fixed mode list for each adapter kind.
#include "image/boot_parameter_block.h"
#include "image/layout_constants.h"
#include "machine/port_io.h"
#include "setup/setup_entry.h"
#include "setup/video_machine.h"
#include "variant/library_mode.h"

namespace setup {

namespace {

template <typename T, int N>
constexpr int32_t count_of(const T (&)[N])
{
    return N;
}

constexpr video_mode_entry cga_modes[] = {{0x0f00, 80, 25, 0}};
constexpr video_mode_entry ega_modes[] = {{0x0f00, 80, 25, 0}, {0x0f01, 80, 43, 0}};
constexpr video_mode_entry vga_modes[] = {
    {0x0f00, 80, 25, 0}, {0x0f01, 80, 50, 0}, {0x0f02, 80, 43, 0}, {0x0f03, 80, 28, 0},
    {0x0f05, 80, 30, 0}, {0x0f06, 80, 34, 0}, {0x0f07, 80, 60, 0},
};

struct adapter_row {
    const char *name;
    const video_mode_entry *modes;
    int32_t count;
};
// By text_adapter_kind.
constexpr adapter_row adapter_rows[] = {
    {"CGA/MDA/HGC", cga_modes, count_of(cga_modes)},
    {"EGA", ega_modes, count_of(ega_modes)},
    {"VGA", vga_modes, count_of(vga_modes)},
};

// Ralf Brown INT 10/AX=1111h, 1112h (ROM fonts), 1200h BL=20h, 1201h
// BL=34h (cursor emulation) and AH=01h (cursor shape).
struct video_call {
    uint16_t ax, bx, cx;
};
constexpr video_call font_8px[] = {
    {0x1112, 0x00, 0},      // ROM 8x8 font into block 0
    {0x1200, 0x20, 0},      // alternate print-screen routine
    {0x1201, 0x34, 0},      // cursor emulation off
    {0x0100, 0x00, 0x0607}, // cursor on scan lines 6-7
};
constexpr video_call font_14px[] = {
    {0x1111, 0x00, 0},      // ROM 8x14 font into block 0
    {0x1201, 0x34, 0},      // cursor emulation off
    {0x0100, 0x00, 0x0b0c}, // cursor on scan lines 11-12
};

VIDEO_HELPER void video_bios_sequence(const video_call *calls, int count)
{
    bios_regs regs;
    for (; count; --count, ++calls)
        video_bios(regs, calls->ax, calls->bx, calls->cx);
}

void load_8px_font() { video_bios_sequence(font_8px, count_of(font_8px)); }

void load_14px_font() { video_bios_sequence(font_14px, count_of(font_14px)); }

// VGA ports outside the CRT controller (IBM VGA TRM general registers).
constexpr uint16_t misc_output_read = 0x3cc;
constexpr uint16_t misc_output_write = 0x3c2;

} // namespace

uint16_t crtc_index_port()
{
    // Misc output bit 0: colour addressing (0x3d4) or monochrome (0x3b4).
    return port_in8(misc_output_read) & 1 ? 0x3d4 : 0x3b4;
}

int detect_text_adapter()
{
    bios_regs regs;
    // Ralf Brown INT 10/AH=12h BL=10h: an EGA BIOS changes BL.
    video_bios(regs, 0x1200, 0x0010);
    setup_block.display_info.ega_info = regs.bx;
    text_adapter_kind kind = adapter_cga_mda_hgc;
    if (regs.bl != 0x10) {
        // Ralf Brown INT 10/AX=1A00h: only a VGA BIOS knows the function.
        video_bios(regs, 0x1a00);
        kind = adapter_ega;
        if (regs.al == 0x1a) {
            kind = adapter_vga;
            setup_block.display_info.display_type = DISPLAY_TYPE_VGA_TEXT;
        }
    }
    adapter_kind = kind;
    const adapter_row &row = adapter_rows[kind];
    video_cards[card_text_adapter].name = row.name;
    video_cards[card_text_adapter].modes = row.modes;
    return row.count;
}

// 480 scan lines at the 25-line mode's horizontal timing, for 30, 34 and 60
// rows (IBM VGA TRM CRTC vertical registers, misc output clock and polarity).
void crtc_480_line_timing()
{
    static constexpr uint8_t timing[][2] = {
        {crtc_vertical_retrace_end, 0x0c}, // also clears the write protection
        {crtc_vertical_total, 0x0b},          {crtc_overflow, 0x3e},
        {crtc_vertical_retrace_start, 0xea},  {crtc_vertical_display_end, 0xdf},
        {crtc_start_vertical_blanking, 0xe7}, {crtc_end_vertical_blanking, 0x04},
    };
    const uint16_t port = crtc_index_port();
    for (const auto &write : timing)
        crtc_write(port, write[0], write[1]);
    port_out8(misc_output_write, (port_in8(misc_output_read) & 0x0d) | 0xe2);
}

int adapter_set_mode(const video_mode_entry *entry)
{
    bios_regs regs;
    video_bios(regs, 0x0f00);
    video_bios(regs, regs.al == 7 ? 0x0007 : 0x0003);
    screen_needs_restore = 1;
    forced_cols = entry->cols;
    forced_rows = entry->rows;

    const uint16_t id = entry->id;
    switch (id) {
    case 0x0f01: load_8px_font(); break;
    case 0x0f02:
        video_bios(regs, 0x1201, 0x30); // 350 scan lines for text modes
        video_bios(regs, 0x0003);       // mode 3, also on a monochrome adapter
        load_8px_font();
        break;
    case 0x0f03: load_14px_font(); break;
    case 0x0f05:
    case 0x0f06:
    case 0x0f07:
        crtc_480_line_timing();
        if (id == 0x0f06)
            load_14px_font();
        else if (id == 0x0f07)
            load_8px_font();
        // The font load reprograms the display end; put the 480-line one back.
        crtc_write(crtc_index_port(), crtc_overflow, 0x3e);
        crtc_write(crtc_index_port(), crtc_vertical_display_end, id == 0x0f06 ? 0xdb : 0xdf);
        break;
    }
    return 0;
}

} // namespace setup
