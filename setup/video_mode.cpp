// The video step: reading the text screen's state, setting the mode, and
// keeping the screen's text across the change.
#include "lib/freestanding.h"
#include "machine/fs_segment.h"
#include "setup/format.h"
#include "setup/heap.h"
#include "setup/setup_entry.h"
#include "setup/video_machine.h"
#include "setup/video_menu.h"
#include "variant/library_mode.h"

namespace setup {

constinit saved_screen_state saved_screen = {};
constinit uint16_t text_segment = 0;

void read_cursor_state()
{
    bios_regs regs;
    video_bios(regs, 0x0300, 0x0000); // cursor of page 0
    display_info &display = setup_block.display_info;
    display.cursor_col = regs.dl;
    display.cursor_row = regs.dh;
    // Hidden: the cursor-off bit, or a start line below the end line.
    if ((regs.ch & 0x20) || (regs.ch & 0x1f) > (regs.cl & 0x1f))
        display.display_flags |= 1;
}

void read_text_screen_state()
{
    read_cursor_state();
    bios_regs regs;
    video_bios(regs, 0x0f00);
    display_info &display = setup_block.display_info;
    const uint8_t mode = regs.al & 0x7f;
    display.bios_video_mode = mode;
    display.display_page = regs.bh;
    text_segment = mode == 7 ? 0xb000 : 0xb800;
    display.char_height = bda_read16(bda_char_height);
    display.text_cols = uint8_t(forced_cols ? forced_cols : bda_read16(bda_screen_cols));
    // Without an EGA BIOS the data area's row count is not kept.
    display.text_rows = uint8_t(forced_rows                           ? forced_rows
                                : adapter_kind != adapter_cga_mda_hgc ? bda_read8(bda_screen_rows_minus_1) + 1
                                                                      : 25);
}

namespace {

// The save and the restore keep their own frames (noinline): setup_video's
// frame stays small on the dialogue's deep path.
__attribute__((noinline)) void save_screen()
{
    const display_info &display = setup_block.display_info;
    saved_screen.cols = display.text_cols;
    saved_screen.rows = display.text_rows;
    saved_screen.cursor_col = display.cursor_col;
    saved_screen.cursor_row = display.cursor_row;
    const int32_t size = 2 * saved_screen.rows * saved_screen.cols;
    // Keep 512 bytes for the card lists that follow on the heap.
    if (int32_t(heap_limit - heap_next) < size + 512)
        return;
    saved_screen.cells = (heap_next + 1) & ~1u;
    heap_next = saved_screen.cells + size;
    load_fs(text_segment);
    freestanding::copy_from_fs_segment(setup_heap_pointer<uint8_t>(saved_screen.cells), 0, uint16_t(size));
}

// Writes the saved text back, each row cut or padded with blanks to the new
// width, the rows below it blank, and the cursor clamped into the screen.
__attribute__((noinline)) void restore_screen()
{
    const display_info &display = setup_block.display_info;
    const int width = display.text_cols;
    int height = display.text_rows;
    // A geometry above 32K cells (a BIOS's absurd answer) would run past
    // the 64 KiB of text_segment: only the rows that fit are written.
    constexpr int segment_cells = 0x8000;
    if (width * height > segment_cells)
        height = segment_cells / width;
    const uint8_t *source = setup_heap_pointer<uint8_t>(saved_screen.cells);
    uint32_t destination = 0;
    load_fs(text_segment);
    for (int y = 0; y < height; ++y) {
        int blanks = width;
        if (y < saved_screen.rows) {
            const int copied = saved_screen.cols < width ? saved_screen.cols : width;
            freestanding::copy_to_fs_segment(destination, source, uint16_t(2 * copied));
            destination += 2 * copied;
            source += 2 * saved_screen.cols;
            blanks = width - copied;
        }
        for (; blanks > 0; --blanks, destination += 2) {
            fs_write8(destination, ' ');
            fs_write8(destination + 1, 0x07);
        }
    }
    if (width <= saved_screen.cursor_col)
        saved_screen.cursor_col = width - 1;
    if (height <= saved_screen.cursor_row)
        saved_screen.cursor_row = height - 1;
    bios_regs regs;
    video_bios(regs, 0x0200, 0x0000, 0, uint16_t(saved_screen.cursor_row << 8 | saved_screen.cursor_col));
    read_cursor_state();
}

} // namespace

void setup_video()
{
    uint16_t number = setup_block.header.video_mode;
    heap_next = setup_heap_start;
    read_text_screen_state();
    save_screen();
    probe_video_cards(0);

    if (number == mode_ask)
        number = ask_video_mode();
    while (apply_video_mode(number)) {
        printf("Undefined video mode number: %x\n", number);
        number = ask_video_mode();
    }
    // The number as given, aliases and bit 15 included.
    setup_block.header.video_mode = number;

    read_text_screen_state();
    if (screen_needs_restore && saved_screen.cells)
        restore_screen();
}

} // namespace setup
