// The video step as setup_main runs it: the prompt and its timeout, the
// menu, the entry line, and the screen kept across the mode change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "setup/heap.h"
#include "setup/setup_entry.h"
#include "setup/video.h"
#include "tests/host/fakes/fake_physical_memory.h"
#include "tests/host/setup/fakes/fake_bios.h"
#include "tests/host/setup/fakes/video_fake_machine.h"
#include "variant/library_mode.h"

using namespace setup;

namespace {

const std::string prompt = "Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n";
const std::string entry_prompt = "Enter a video mode or \"scan\" to scan for additional modes: ";
// Heading and menu entries are both 25 characters wide, trailing blanks included. A menu of
// several columns therefore repeats this string, and its entries can be found in steps of 25.
const std::string header = "Mode: Resolution:  Type: ";
// The menu of a machine with nothing but the VGA list: seven entries in one column. The first
// character is the menu position, the second field the mode number in hexadecimal, and the entry
// line accepts either.
const std::string vga_menu = header + "\n" +
                             "0 F00   80x25      VGA   \n"
                             "1 F01   80x50      VGA   \n"
                             "2 F02   80x43      VGA   \n"
                             "3 F03   80x28      VGA   \n"
                             "4 F05   80x30      VGA   \n"
                             "5 F06   80x34      VGA   \n"
                             "6 F07   80x60      VGA   \n";

// The screen before the video step: every cell different.
uint16_t start_cell(unsigned index) { return uint16_t(0x0100 + index); }

// What the teletype showed, with "\r\n" read as "\n".
std::string screen_text()
{
    std::string text;
    // A "\r" that is not followed by "\n" stays in the text, so a stray carriage return makes the
    // comparisons fail. The bound on i + 1 covers a "\r" at the very end.
    for (size_t i = 0; i < bios.teletype.size(); ++i)
        if (!(bios.teletype[i] == '\r' && i + 1 < bios.teletype.size() && bios.teletype[i + 1] == '\n'))
            text += bios.teletype[i];
    return text;
}

size_t count_of(const std::string &text, const std::string &part)
{
    size_t count = 0;
    // The search resumes one character after the last hit, so overlapping matches would count
    // separately. The strings counted in these tests cannot overlap themselves.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Compares the whole of AX, function in AH and argument in AL: 0x0003 sets mode 3 and 0x0014 sets
// mode 0x14. 0x0200 sets the cursor position, which the tests take as the sign that a saved screen
// was brought back.
size_t calls_matching(uint16_t ax)
{
    size_t count = 0;
    for (const auto &call : video_machine.calls)
        count += call.interrupt == 0x10 && call.ax == ax;
    return count;
}

class video_mode_test : public ::testing::Test {
protected:
    // The machine and the setup block are globals, so each test begins with a fresh start. Tests
    // that loop over a table call start() again for each case.
    void SetUp() override { start(); }

    void start(uint32_t heap_limit = 0xfe00)
    {
        video_machine.reset(heap_limit);
        video_machine.fill_text(0xb800, start_cell);
        // Column and row differ and neither is 0, so a lost or swapped coordinate shows in the
        // checks.
        video_machine.cursor_col = 5;
        video_machine.cursor_row = 10;
    }
    // Queues keys for the step to read once it asks; "\r" is ENTER. Keys pressed before the prompt
    // go into the separate typeahead queue instead.
    void type(const std::string &keys)
    {
        for (char key : keys)
            video_machine.keys.push_back(uint8_t(key));
    }
    void run(uint16_t video_mode)
    {
        // The number goes into the field where the loader leaves it. setup_video() works from that
        // field and leaves its outcome there, so the tests read the result from the same place.
        setup_block.header.video_mode = video_mode;
        setup_video();
        // A leftover key means the step asked fewer questions than the test typed answers for, so
        // each key string must match the dialogue exactly.
        EXPECT_TRUE(video_machine.keys.empty()) << "keys left untyped";
    }
    // The text-screen cells as the video step left them.
    uint16_t cell(unsigned x, unsigned y, unsigned cols) const { return video_machine.text_cell(y * cols + x); }
    // VBE text modes, listed after the VGA's seven: n modes of 132 columns
    // with 25 + i rows, then `unlisted` ones without a geometry.
    void vesa_modes(int n, int unlisted = 0)
    {
        video_machine.vbe = true;
        for (int i = 0; i < n + unlisted; ++i) {
            // The menu shows a VBE mode as its own number plus 0x200, so 0x110 appears as 310 and
            // the thirteenth mode, 0x11c, as 31C.
            const uint16_t m = uint16_t(0x110 + i);
            video_machine.vbe_mode_list.push_back(m);
            video_machine.vbe_modes[m] = i < n ? fake_vbe_mode{0x07, 132, uint16_t(25 + i)} : fake_vbe_mode{0x07, 0, 0};
        }
    }
};

TEST_F(video_mode_test, default_mode_is_set_without_asking_and_the_screen_comes_back)
{
    run(mode_default);
    EXPECT_EQ(screen_text(), "");
    EXPECT_EQ(calls_matching(0x0003), 1u);
    // A mode set leaves blanks in text memory, so finding the old cells again shows that they were
    // saved before it and copied back after it.
    for (unsigned i = 0; i < 80 * 25; ++i)
        ASSERT_EQ(video_machine.text_cell(i), start_cell(i)) << "cell " << i;
    EXPECT_EQ(video_machine.cursor_col, 5);
    EXPECT_EQ(video_machine.cursor_row, 10);

    const display_info &d = setup_block.display_info;
    EXPECT_EQ(setup_block.header.video_mode, mode_default) << "the loader's number, not resolved";
    EXPECT_EQ(std::make_tuple(d.cursor_col, d.cursor_row, d.bios_video_mode, d.text_cols, d.text_rows, d.char_height),
              std::make_tuple(5, 10, 3, 80, 25, 16));
    EXPECT_EQ(d.display_type, 1);
}

TEST_F(video_mode_test, ask_times_out_after_30_clock_changes_and_keeps_the_mode)
{
    // With three readings to a tick, a wait that counted readings instead of changes would end
    // after about a third of the expected number.
    video_machine.clock_reads_per_tick = 3;
    run(mode_ask);
    EXPECT_EQ(screen_text(), prompt);
    // The first reading, then 30 changes every third reading.
    EXPECT_EQ(video_machine.clock_reads, 1u + 30 * 3);
    EXPECT_EQ(calls_matching(0x0003), 0u);
    EXPECT_EQ(calls_matching(0x0200), 0u) << "no set function ran: nothing restored";
    EXPECT_EQ(video_machine.text_cell(0), start_cell(0));
    // The timeout replaces the request to ask with the number for keeping the current mode, the
    // same result as pressing SPACE.
    EXPECT_EQ(setup_block.header.video_mode, mode_keep_current);
}

TEST_F(video_mode_test, prompt_keys)
{
    // In the last case the first ENTER opens the menu and the second submits an empty entry line,
    // which keeps the current mode.
    struct {
        std::string typeahead, keys;
        std::string after_prompt;
        uint16_t video_mode;
    } cases[] = {
        {"", " ", "", mode_keep_current},
        {"", std::string(1, '\0'), "", mode_keep_current}, // a key without a character code
        {"", "xq ", "\a\a", mode_keep_current},            // the bell, and the wait goes on
        {"\r", " ", "", mode_keep_current},                // keys typed before the prompt are dropped
        {"", "\r\r", vga_menu + entry_prompt + "\n", mode_keep_current},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "keys " << testing::PrintToString(c.keys));
        start();
        video_machine.clock_reads_per_tick = 0; // no timeout
        // Had the early ENTER survived, the menu would follow the prompt and the text comparison
        // below would fail.
        for (char key : c.typeahead)
            video_machine.typeahead.push_back(uint8_t(key));
        type(c.keys);
        run(mode_ask);
        EXPECT_EQ(screen_text(), prompt + c.after_prompt);
        EXPECT_EQ(setup_block.header.video_mode, c.video_mode);
    }
}

TEST_F(video_mode_test, menu_columns_follow_the_total_of_entries)
{
    // With the seven VGA entries the totals are 19, 20 and 20: up to 19 the menu has one column,
    // from 20 on it has three.
    struct {
        int vesa_listed, vesa_unlisted;
        size_t columns;
    } cases[] = {{12, 0, 1}, {13, 0, 3}, {12, 1, 3}}; // unlisted entries count towards the total
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.vesa_listed << " + " << c.vesa_unlisted << " VESA entries");
        start();
        vesa_modes(c.vesa_listed, c.vesa_unlisted);
        type("\r\r");
        run(mode_ask);
        const std::string text = screen_text();
        const size_t menu = prompt.size();
        std::string expected_header;
        for (size_t i = 0; i < c.columns; ++i)
            expected_header += header;
        // Cuts out the first line after the prompt, which must hold one heading for each column
        // and nothing more.
        EXPECT_EQ(text.substr(menu, text.find('\n', menu) - menu), expected_header);

        // Each entry is one 25-character cell; rows of `columns` cells.
        const size_t entries = 7 + c.vesa_listed;
        // Rounds up, so a partly filled last row counts: 19 entries in 3 columns give (19 + 2) / 3
        // = 7 rows.
        const size_t rows = (entries + c.columns - 1) / c.columns;
        const size_t body = text.find('\n', menu) + 1;
        // Each row adds one newline to its cells: 20 entries in 7 rows make 20 * 25 + 7 = 507
        // characters. A short last row is not padded out to the full width.
        EXPECT_EQ(text.substr(body, text.find(entry_prompt) - body).size(), entries * 25 + rows);
        EXPECT_EQ(count_of(text.substr(body, text.find(entry_prompt) - body), "\n"), rows);
        EXPECT_NE(text.find("7 310  132x25      VESA  "), std::string::npos);
        if (c.vesa_unlisted) {
            // The unlisted mode is 0x110 + 12 = 0x11c, hence 31C in the menu.
            EXPECT_EQ(text.find(" 31C "), std::string::npos) << "the unlisted entry is shown";
        }
    }
}

TEST_F(video_mode_test, menu_keys_run_0_to_9_a_to_z_then_blank)
{
    // Ten digits and 26 letters name 36 entries, so the last two of the 38 have a blank where the
    // key would be.
    vesa_modes(31); // 38 listed entries
    type("\r\r");
    run(mode_ask);
    const std::string text = screen_text();
    std::string keys;
    // Skips the heading line, which starts right after the prompt.
    size_t at = text.find('\n', prompt.size()) + 1;
    // Reads the first character of each 25-character cell, row by row. The keys come out in order
    // only because the entries run across the rows and not down the columns.
    for (size_t row_start = at; row_start < text.find(entry_prompt); row_start = text.find('\n', row_start) + 1)
        for (size_t cell = row_start; text[cell] != '\n'; cell += 25)
            keys += text[cell];
    EXPECT_EQ(keys, "0123456789abcdefghijklmnopqrstuvwxyz  ");
}

TEST_F(video_mode_test, entry_line_folds_up_to_four_digits_and_letters)
{
    // Digits and letters each shift the number by four bits and add their value, with g worth 16.
    // "g000" is thus 16 * 0x1000 = 0x10000, which leaves 0 in 16 bits. Characters that are neither
    // are dropped without an echo, and a backspace that deletes one prints "\b \b".
    struct {
        std::string keys; // after ENTER at the prompt
        std::string echo;
        uint16_t video_mode;
        int rows;
    } cases[] = {
        {"1\r", "1\n", 0x0001, 50}, // menu position 1
        {"F01\r", "F01\n", 0x0f01, 50},
        {"f01\r", "f01\n", 0x0f01, 50},
        {"\r", "\n", mode_keep_current, 25},
        {"\b\b1\r", "1\n", 0x0001, 50}, // backspace on an empty line prints nothing
        {"12\b\b0\r", "12\b \b\b \b0\n", 0x0000, 25},
        {"0f015\r", "0f01\n", 0x0f01, 50}, // a fifth character is not taken
        {"-. +1\x1b\r", "1\n", 0x0001, 50},
        {"g000\r", "g000\n", 0x0000, 25}, // 0x10000: position 0
        {"8f01\r", "8f01\n", 0x8f01, 50}, // bit 15 stays in the stored number
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "keys " << testing::PrintToString(c.keys));
        start();
        // The leading ENTER answers the prompt and opens the menu; the keys of the case then go to
        // the entry line.
        type("\r" + c.keys);
        run(mode_ask);
        const std::string text = screen_text();
        EXPECT_EQ(text.substr(text.find(entry_prompt) + entry_prompt.size()), c.echo);
        // The number is stored as it was typed: "1" and "F01" select the same 80x50 entry but
        // leave 0x0001 and 0x0f01 in the header.
        EXPECT_EQ(setup_block.header.video_mode, c.video_mode);
        EXPECT_EQ(setup_block.display_info.text_rows, c.rows);
    }
}

TEST_F(video_mode_test, undefined_numbers_report_and_ask_again)
{
    // The first case types the bad number at the entry line, the second gets it from the loader.
    // Both end with the SPACE that answers the repeated prompt, and the message prints the number
    // in hexadecimal without leading zeros.
    struct {
        int adapter;
        uint16_t loader_number;
        std::string keys;
        std::string message;
    } cases[] = {
        {2, mode_ask, "\rfffd\r ", "Undefined video mode number: fffd\n"},
        {1, 0x0f05, " ", "Undefined video mode number: f05\n"}, // VGA-only entry on an EGA
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        start();
        video_machine.adapter = c.adapter;
        type(c.keys);
        run(c.loader_number);
        const std::string text = screen_text();
        const size_t message = text.find(c.message);
        ASSERT_NE(message, std::string::npos) << text;
        // After the message comes the prompt alone: the menu is not shown again until ENTER asks
        // for it.
        EXPECT_EQ(text.substr(message + c.message.size()), prompt);
        // The rejected number does not stay in the header.
        EXPECT_EQ(setup_block.header.video_mode, mode_keep_current);
    }
}

TEST_F(video_mode_test, scan_in_any_case_adds_the_bios_modes_once)
{
    for (const std::string word : {"scan", "SCAN", "Scan"}) {
        SCOPED_TRACE(word);
        start();
        // A mode that the BIOS knows but no list holds until the scan finds it. The menu shows it
        // as 0x14 plus 0x100, hence 114.
        video_machine.bios_modes[0x14] = {132, 25};
        // ENTER opens the first menu, each "scan" brings up another, and the last ENTER is the
        // empty line that ends the step.
        type("\r" + word + "\r" + word + "\r\r");
        run(mode_ask);
        const std::string text = screen_text();
        // Eight entries still fit one column, so each menu prints the heading once and the count
        // of headings is the count of menus.
        EXPECT_EQ(count_of(text, header + "\n"), 3u);
        // The mode is missing from the first menu and stands once in each of the two later ones,
        // so the second scan must not list it again.
        EXPECT_EQ(count_of(text, "7 114  132x25      BIOS  \n"), 2u);
        EXPECT_EQ(calls_matching(0x0014), 1u) << "the second scan probes nothing";
        // The scan changed modes: the empty line still brings the screen back.
        EXPECT_EQ(setup_block.header.video_mode, mode_keep_current);
        EXPECT_EQ(video_machine.text_cell(0), start_cell(0));
        EXPECT_EQ(video_machine.text_cell(80 * 25 - 1), start_cell(80 * 25 - 1));
    }
}

TEST_F(video_mode_test, restore_clips_and_pads_to_the_new_geometry)
{
    // Cells keep their column and row when the width changes. What the new screen lacks is cut
    // off, what the old one lacked becomes blanks, and the cursor is pulled back to the last
    // column or row: column 60 becomes 39 on a 40-column screen, row 30 becomes 24 on 25 rows.
    struct {
        const char *what;
        uint8_t start_mode;
        uint16_t start_cols;
        uint8_t cursor_col, cursor_row;
        uint16_t number;
        unsigned cols, rows;
        uint8_t final_col, final_row;
    } cases[] = {
        {"80x25 into 80x50", 3, 80, 5, 10, 0x0f01, 80, 50, 5, 10},
        {"80x25 into 40x25", 3, 80, 60, 10, 0x0300, 40, 25, 39, 10},
        {"40x25 into 80x25", 1, 40, 39, 24, mode_default, 80, 25, 39, 24},
        {"cursor below 25 rows", 3, 80, 0, 30, mode_default, 80, 25, 0, 24},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        start();
        video_machine.clear_word = 0x5555; // so that missing padding shows
        video_machine.bios_modes[1] = {40, 25};
        video_machine.mode = c.start_mode;
        // Word 0x44a of the BIOS data area holds the number of columns, which has to agree with
        // the starting mode.
        video_machine.put_bda16(0x44a, c.start_cols);
        video_machine.cursor_col = c.cursor_col;
        video_machine.cursor_row = c.cursor_row;
        video_machine.vbe = true;
        // Gives number 0x0300 a 40x25 mode to select, 0x100 plus 0x200.
        video_machine.vbe_mode_list = {0x100};
        video_machine.vbe_modes[0x100] = {0x07, 40, 25};
        run(c.number);

        for (unsigned y = 0; y < c.rows; ++y)
            for (unsigned x = 0; x < c.cols; ++x) {
                // The old cell is found with the old width, since the saved copy keeps the layout
                // of the old screen. 0x0720 is a blank in the normal attribute.
                const uint16_t expected = y < 25 && x < c.start_cols ? start_cell(y * c.start_cols + x) : 0x0720;
                ASSERT_EQ(cell(x, y, c.cols), expected) << "x " << x << " y " << y;
            }
        // The first cell after the new screen must still hold the fill word of the mode set, so
        // padding stops exactly at the end.
        EXPECT_EQ(video_machine.text_cell(c.cols * c.rows), 0x5555) << "written past the screen";
        EXPECT_EQ(std::make_tuple(video_machine.cursor_col, video_machine.cursor_row),
                  std::make_tuple(c.final_col, c.final_row));
        EXPECT_EQ(std::make_tuple(setup_block.display_info.cursor_col, setup_block.display_info.cursor_row),
                  std::make_tuple(c.final_col, c.final_row));
    }
}

TEST_F(video_mode_test, restore_stays_inside_the_text_segment)
{
    // A VBE mode that declares 255x255 cells, twice what 64 KiB hold.
    video_machine.vbe = true;
    video_machine.vbe_mode_list = {0x100};
    video_machine.vbe_modes[0x100] = {0x07, 255, 255};
    // 255 * 255 cells take 130050 bytes, while the segment holds 32768 cells, or 128 whole rows of
    // 255. The 25 old rows fit, but padding down to the declared last row would run over the end.
    run(0x0300);
    EXPECT_EQ(setup_block.display_info.text_cols, 255);
    EXPECT_EQ(setup_block.display_info.text_rows, 255);
    EXPECT_EQ(fake_memory.segment_limit_faults, 0u);
    EXPECT_EQ(cell(0, 0, 255), start_cell(0)) << "the rows that fit are restored";
    // Column 80 is the first one the old screen did not have, so it holds padding.
    EXPECT_EQ(cell(80, 0, 255), 0x0720);
}

TEST_F(video_mode_test, empty_heap_saves_nothing_but_every_card_still_sets)
{
    // One number for each kind of mode: VGA 0x0f01, VBE 0x109 plus 0x200, and BIOS mode 3 plus
    // 0x100.
    for (uint16_t number : {uint16_t(0x0f01), uint16_t(0x0309), uint16_t(0x0103)}) {
        SCOPED_TRACE(testing::Message() << std::hex << "number 0x" << number);
        start(setup_heap_start); // the loader gave no heap
        video_machine.vbe = true;
        video_machine.vbe_mode_list = {0x109};
        video_machine.vbe_modes[0x109] = {0x07, 132, 25};
        run(number);
        EXPECT_EQ(setup_block.header.video_mode, number);
        EXPECT_EQ(saved_screen.cells, 0u);
        // Card 1 has no list here, so setting a mode by its number must not depend on finding it
        // in a list.
        EXPECT_EQ(video_cards[1].mode_count, 0);
        EXPECT_EQ(calls_matching(0x0200), 0u) << "nothing to restore";
    }
}

TEST_F(video_mode_test, saved_screen_needs_512_bytes_beyond_it)
{
    struct {
        uint32_t room;
        bool saved;
    } cases[] = {{80 * 25 * 2 + 511, false}, {80 * 25 * 2 + 512, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "room " << c.room);
        start(setup_heap_start + c.room);
        run(mode_default);
        // The saved screen is the first thing on the heap, and 0 stands for no copy.
        EXPECT_EQ(saved_screen.cells, c.saved ? setup_heap_start : 0u);
        // Without a copy the blank left by the mode set remains.
        EXPECT_EQ(video_machine.text_cell(0), c.saved ? start_cell(0) : 0x0720);
    }
}

TEST_F(video_mode_test, hidden_cursor_is_flagged_and_stays_flagged)
{
    struct {
        uint16_t shape; // CH start line, CL end line
        uint8_t hidden;
    } cases[] = {{0x0607, 0}, {0x0e0e, 0}, {0x2607, 1}, {0x0706, 1}, {0xc607, 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "shape 0x" << c.shape);
        start();
        video_machine.cursor_shape = c.shape;
        read_cursor_state();
        EXPECT_EQ(setup_block.display_info.display_flags, c.hidden);
    }

    start();
    video_machine.cursor_shape = 0x2000;
    run(mode_default); // the mode set shows the cursor again
    EXPECT_EQ(video_machine.cursor_shape, 0x0607);
    // The flag tells how the cursor was found before the mode set, so the visible shape afterwards
    // must not clear it.
    EXPECT_EQ(setup_block.display_info.display_flags, 1);
}

TEST_F(video_mode_test, screen_state_takes_forced_geometry_then_the_data_area)
{
    // Forced sizes win over the data area. Without them the rows are the byte at 0x484 plus one,
    // so 42 gives 43, provided there is an EGA BIOS. Mode 7 is the monochrome text mode and moves
    // the segment to 0xb000.
    struct {
        int kind, cols, rows; // adapter_kind, forced_cols, forced_rows
        uint8_t mode;         // AL of INT 10h AH=0Fh
        uint8_t bda_rows_minus_1;
        uint8_t text_cols, text_rows, bios_video_mode;
        uint16_t segment;
    } cases[] = {
        {0, 0, 0, 3, 42, 80, 25, 3, 0xb800}, // no EGA BIOS: 25 rows whatever the data area says
        {2, 0, 0, 3, 42, 80, 43, 3, 0xb800},
        {2, 132, 60, 3, 24, 132, 60, 3, 0xb800},
        {2, 0, 0, 0x87, 24, 80, 25, 7, 0xb000}, // bit 7 of AL is not the mode
    };
    for (const auto &c : cases) {
        start();
        adapter_kind = c.kind;
        forced_cols = c.cols;
        forced_rows = c.rows;
        video_machine.mode = c.mode;
        video_machine.put_bda8(0x484, c.bda_rows_minus_1);
        // Called directly, not through setup_video(), so that the forced values and the data area
        // reach it as set here.
        read_text_screen_state();
        const display_info &d = setup_block.display_info;
        EXPECT_EQ(std::make_tuple(d.text_cols, d.text_rows, d.bios_video_mode, text_segment),
                  std::make_tuple(c.text_cols, c.text_rows, c.bios_video_mode, c.segment));
    }
}

} // namespace
