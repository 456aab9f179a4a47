// The video cards: adapter detection, mode resolution, the set functions
// with their BIOS calls and CRTC writes, and the VESA and BIOS mode lists.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "lib/freestanding.h"
#include "setup/console.h"
#include "setup/heap.h"
#include "setup/setup_entry.h"
#include "setup/video.h"
#include "tests/host/fakes/fake_port_io.h"
#include "tests/host/setup/fakes/fake_setup_machine.h"
#include "tests/host/setup/fakes/video_fake_machine.h"
#include "variant/library_mode.h"

using namespace setup;

namespace {

using geometry = std::tuple<uint16_t, uint16_t, uint16_t>; // id, cols, rows
using crtc_writes = std::vector<std::pair<uint8_t, uint8_t>>;

// With a mode_count of 0 the modes pointer is not read, so a card without a list is allowed.
std::vector<geometry> list_of(const video_card &card)
{
    std::vector<geometry> list;
    for (int i = 0; i < card.mode_count; ++i)
        list.emplace_back(card.modes[i].id, card.modes[i].cols, card.modes[i].rows);
    return list;
}

// first is the size of the call record noted before the step under test, so calls made while
// probing are left out, as are interrupts other than 0x10.
std::vector<bios_call_record> video_calls_since(size_t first)
{
    std::vector<bios_call_record> calls;
    for (size_t i = first; i < video_machine.calls.size(); ++i)
        if (video_machine.calls[i].interrupt == 0x10)
            calls.push_back(video_machine.calls[i]);
    return calls;
}

// A VGA whose VBE offers 132x25 (0x109), a text mode without a geometry
// (0x10a, unlisted), 132x50 (0x10b) and a graphics mode (0x101).
void vga_with_vesa()
{
    // The first number of a mode is its attribute word: bit 0 means supported and bit 4 graphics,
    // so 0x07 is a text mode and 0x1b is not.
    video_machine.vbe = true;
    video_machine.vbe_mode_list = {0x109, 0x10a, 0x10b, 0x101};
    video_machine.vbe_modes[0x109] = {0x07, 132, 25};
    video_machine.vbe_modes[0x10a] = {0x07, 0, 0};
    video_machine.vbe_modes[0x10b] = {0x07, 132, 50};
    video_machine.vbe_modes[0x101] = {0x1b, 640, 480};
}

// Pairs of CRTC register and value, in write order. 0x11 has to come first: its bit 7
// write-protects registers 0 to 7, and 0x0c clears it before 0x06 and 0x07 are written.
const crtc_writes timing_480 = {{0x11, 0x0c}, {0x06, 0x0b}, {0x07, 0x3e}, {0x10, 0xea},
                                {0x12, 0xdf}, {0x15, 0xe7}, {0x16, 0x04}};
// Takes its left side by value, so shared lists such as timing_480 are not changed.
crtc_writes operator+(crtc_writes a, const crtc_writes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class video_cards_test : public ::testing::Test {
protected:
    void SetUp() override { video_machine.reset(); }
};

TEST_F(video_cards_test, adapter_kind_comes_from_the_ega_and_vga_bios_answers)
{
    // 0x0010 holds the subfunction number 0x10 in BL, which a BIOS without an EGA returns
    // unchanged. The VGA ids skip 0x0f04, so position 4 is id 0x0f05 and a position cannot be
    // turned into an id by adding 0x0f00.
    struct {
        int adapter;
        const char *name;
        std::vector<geometry> modes;
        uint16_t ega_info;
        uint8_t display_type;
    } cases[] = {
        {0, "CGA/MDA/HGC", {{0x0f00, 80, 25}}, 0x0010, 0},
        {1, "EGA", {{0x0f00, 80, 25}, {0x0f01, 80, 43}}, 0x0003, 0},
        {2,
         "VGA",
         {{0x0f00, 80, 25},
          {0x0f01, 80, 50},
          {0x0f02, 80, 43},
          {0x0f03, 80, 28},
          {0x0f05, 80, 30},
          {0x0f06, 80, 34},
          {0x0f07, 80, 60}},
         0x0003,
         1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        video_machine.reset();
        video_machine.adapter = c.adapter;
        // Detection returns the number of modes but leaves it to the caller to store it in the
        // card.
        video_cards[0].mode_count = detect_text_adapter();
        EXPECT_EQ(adapter_kind, c.adapter);
        EXPECT_STREQ(video_cards[0].name, c.name);
        EXPECT_EQ(list_of(video_cards[0]), c.modes);
        EXPECT_EQ(setup_block.display_info.ega_info, c.ega_info);
        EXPECT_EQ(setup_block.display_info.display_type, c.display_type);
    }
}

TEST_F(video_cards_test, probe_passes_run_once_each_and_scan_only_in_pass_1)
{
    video_machine.bios_modes[0x14] = {132, 25};
    probe_video_cards(0);
    EXPECT_EQ(video_cards[0].mode_count, 7);
    EXPECT_EQ(video_cards[2].modes, nullptr) << "card 2 belongs to pass 1";
    const size_t after_first = video_machine.calls.size();
    probe_video_cards(0);
    // A repeated pass must not ask the BIOS again; the same is checked for the scan, which would
    // otherwise run through all its modes twice.
    EXPECT_EQ(video_machine.calls.size(), after_first);

    probe_video_cards(1);
    // Ids of BIOS modes are 0x100 plus the mode number, here 0x14.
    EXPECT_EQ(list_of(video_cards[2]), (std::vector<geometry>{{0x114, 132, 25}}));
    const size_t after_scan = video_machine.calls.size();
    probe_video_cards(1);
    EXPECT_EQ(video_machine.calls.size(), after_scan);
}

// Position first, then id, then geometry, then the number ranges; each case
// shows by the BIOS calls which entry was set.
TEST_F(video_cards_test, mode_numbers_resolve_by_position_id_geometry_then_range)
{
    const std::vector<bios_call_record> mode3 = {int10(0x0f00), int10(0x0003)};
    // The reset to mode 3 comes first in both lists; the 8-line font is loaded afterwards and
    // turns 400 scan lines into 50 rows.
    const std::vector<bios_call_record> font8 = {int10(0x0f00),       int10(0x0003),       int10(0x1112),
                                                 int10(0x1200, 0x20), int10(0x1201, 0x34), int10(0x0100, 0, 0x0607)};
    // Positions count across cards: the VGA's seven take 0 to 6, so the first VESA entry is 7.
    // 0x30a has no geometry and is passed over, which makes 0x30b position 8. A geometry holds
    // rows in the high byte and columns in the low one: 0x3284 is 0x32 = 50 rows and 0x84 = 132
    // columns. VESA ids are the VBE number plus 0x200, so 0x0301 asks for 0x101.
    struct {
        uint16_t number;
        int result;
        std::vector<bios_call_record> calls;
        int cols, rows; // forced geometry afterwards
    } cases[] = {
        {0x0000, 0, mode3, 80, 25},                                            // position 0
        {0x0001, 0, font8, 80, 50},                                            // position 1
        {0x0007, 0, {int10(0x4f01, 0, 0x109), int10(0x4f02, 0x109)}, 132, 25}, // first VESA entry
        {0x0008, 0, {int10(0x4f01, 0, 0x10b), int10(0x4f02, 0x10b)}, 132, 50}, // 0x30a takes no position
        {0x0f01, 0, font8, 80, 50},                                            // id
        {0x030a, 0, {int10(0x4f01, 0, 0x10a), int10(0x4f02, 0x10a)}, 0, 0},    // unlisted, by id
        {0x1950, 0, mode3, 80, 25},                                            // geometry 80x25
        {0x3284, 0, {int10(0x4f01, 0, 0x10b), int10(0x4f02, 0x10b)}, 132, 50}, // geometry 132x50
        {0xffff, 0, mode3, 80, 25},
        {0xfffe, 0, font8, 80, 50},
        {0x0103, 0, {int10(0x0003), int10(0x0f00)}, 0, 0}, // card 2's range, never scanned
        {0x0213, -1, {int10(0x4f01, 0, 0x013)}, 0, 0},     // card 1's range, no such VBE mode
        {0x0301, -1, {int10(0x4f01, 0, 0x101)}, 0, 0},     // card 1's range, graphics
        {0x0180, -1, {}, 0, 0},                            // no card's range
        {0xfffd, -1, {}, 0, 0},                            // mode_ask is not a mode
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "number 0x" << c.number);
        video_machine.reset();
        // Must follow the reset, which would drop these modes, and precede the probe, which lists
        // them.
        vga_with_vesa();
        // Pass 1 is left out on purpose of the 0x0103 row: a BIOS mode can be set by its number
        // without having been scanned.
        probe_video_cards(0);
        const size_t first = video_machine.calls.size();
        EXPECT_EQ(apply_video_mode(c.number), c.result);
        EXPECT_EQ(video_calls_since(first), c.calls);
        // A failed set, or a mode whose size is not known, leaves the forced geometry at 0.
        EXPECT_EQ(forced_cols, c.cols);
        EXPECT_EQ(forced_rows, c.rows);
    }
}

TEST_F(video_cards_test, keep_current_sets_nothing_and_keeps_the_restore_flag)
{
    probe_video_cards(0);
    const size_t first = video_machine.calls.size();
    EXPECT_EQ(apply_video_mode(mode_keep_current), 0);
    // The full record is compared, not the video calls alone, so a query of any interrupt would
    // fail here.
    EXPECT_EQ(video_machine.calls.size(), first);
    EXPECT_EQ(screen_needs_restore, 0);
}

TEST_F(video_cards_test, numbers_outside_the_adapters_list_are_undefined)
{
    struct {
        int adapter;
        // Each number is one past what the adapter offers: a CGA has position 0 alone, and an EGA
        // has positions 0 and 1 and neither the 480-line ids nor position 2.
        uint16_t number;
    } cases[] = {{0, 0xfffe}, {0, 0x0001}, {1, 0x0f05}, {1, 0x0002}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "adapter " << c.adapter << std::hex << " number 0x" << c.number);
        video_machine.reset();
        video_machine.adapter = c.adapter;
        probe_video_cards(0);
        const size_t first = video_machine.calls.size();
        EXPECT_EQ(apply_video_mode(c.number), -1);
        // The number is refused before any BIOS call, so the screen stays as it was and needs no
        // restoring.
        EXPECT_EQ(video_machine.calls.size(), first);
        EXPECT_EQ(screen_needs_restore, 0);
    }
}

TEST_F(video_cards_test, card_0_resets_to_mode_7_on_a_monochrome_screen)
{
    // Mode 7 is the monochrome text mode. The set first reads the current mode and must reset to
    // that one, because mode 3 belongs to colour screens.
    video_machine.mode = 7;
    probe_video_cards(0);
    const size_t first = video_machine.calls.size();
    EXPECT_EQ(apply_video_mode(mode_default), 0);
    EXPECT_EQ(video_calls_since(first), (std::vector<bios_call_record>{int10(0x0f00), int10(0x0007)}));
}

// The fake BIOS's font loads write CRTC 0x12 themselves, as a VGA BIOS does,
// so the 480-line rows show that the final writes come after the font.
TEST_F(video_cards_test, card_0_sets_fonts_and_480_line_timing_per_id)
{
    const bios_call_record reset = int10(0x0003);
    const std::vector<bios_call_record> font8 = {int10(0x1112), int10(0x1200, 0x20), int10(0x1201, 0x34),
                                                 int10(0x0100, 0, 0x0607)};
    const std::vector<bios_call_record> font14 = {int10(0x1111), int10(0x1201, 0x34), int10(0x0100, 0, 0x0b0c)};
    const crtc_writes font_end = {{0x12, 0x8f}};
    // Puts the mode query and the reset in front, with which every set of card 0 begins.
    auto calls = [&](std::vector<bios_call_record> tail) {
        tail.insert(tail.begin(), {int10(0x0f00), reset});
        return tail;
    };
    // Rows are scan lines divided by font height, rounded down: 350 / 8 gives 43, 400 / 14 gives
    // 28, 480 / 16 gives 30. With 14-line cells 480 lines hold 34 rows, or 476 lines, so the
    // display end is 475 = 0x1db and register 0x12 gets 0xdb; full 480 lines end at 479 = 0x1df.
    // The ninth bit goes into register 0x07.
    struct {
        uint16_t id;
        std::vector<bios_call_record> calls;
        crtc_writes crtc;
        int rows;
    } cases[] = {
        {0x0f00, calls({}), {}, 25},
        {0x0f02,
         [&] {
             auto tail = font8;
             // The choice of 350 lines takes effect at the next mode set, so mode 3 has to be set
             // a second time before the font is loaded.
             tail.insert(tail.begin(), {int10(0x1201, 0x30), int10(0x0003)});
             return calls(tail);
         }(),
         font_end, 43},
        {0x0f03, calls(font14), font_end, 28},
        {0x0f05, calls({}), timing_480 + crtc_writes{{0x07, 0x3e}, {0x12, 0xdf}}, 30},
        {0x0f06, calls(font14), timing_480 + font_end + crtc_writes{{0x07, 0x3e}, {0x12, 0xdb}}, 34},
        {0x0f07, calls(font8), timing_480 + font_end + crtc_writes{{0x07, 0x3e}, {0x12, 0xdf}}, 60},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "id 0x" << c.id);
        video_machine.reset();
        probe_video_cards(0);
        const size_t first = video_machine.calls.size();
        // Drops the port accesses made so far, so the CRTC list below belongs to this set alone.
        fake_ports.accesses.clear();
        EXPECT_EQ(apply_video_mode(c.id), 0);
        EXPECT_EQ(video_calls_since(first), c.calls);
        EXPECT_EQ(video_machine.crtc_writes(), c.crtc);
        EXPECT_EQ(forced_cols, 80);
        EXPECT_EQ(forced_rows, c.rows);
        EXPECT_EQ(screen_needs_restore, 1);
    }
}

TEST_F(video_cards_test, timing_480_keeps_the_clock_select_of_misc_output)
{
    video_machine.misc_output = 0x67;
    crtc_480_line_timing();
    // (0x67 AND 0x0d) OR 0xe2: 25 MHz clock, negative vertical sync.
    EXPECT_EQ(fake_ports.writes().back(), out(0x3c2, 0xe7));

    video_machine.reset();
    video_machine.misc_output = 0x66; // monochrome addressing
    // Bit 0 of misc output chooses the CRTC address: clear means 0x3b4, set means 0x3d4. The mask
    // 0x0d keeps that bit, so 0x66 becomes 0x04 OR 0xe2 = 0xe6.
    crtc_480_line_timing();
    EXPECT_TRUE(fake_ports.accesses_to(0x3d4, 0x3d5).empty());
    // Seven registers, with one index and one data access for each.
    EXPECT_EQ(fake_ports.accesses_to(0x3b4, 0x3b5).size(), 14u);
    EXPECT_EQ(fake_ports.writes().back(), out(0x3c2, 0xe6));
}

TEST_F(video_cards_test, bit_15_recomputes_the_vertical_display_end)
{
    // The last displayed line is rows * font lines - 1. Its low 8 bits go to register 0x12, bit 8
    // to bit 1 of register 0x07 and bit 9 to bit 6. For 959 = 0x3bf that is 0xbf and 0x02 + 0x40 =
    // 0x42.
    struct {
        uint16_t number;
        uint8_t bios_rows; // mode 3's rows in the BIOS data area
        uint8_t overflow_before;
        crtc_writes writes; // after the set's own
    } cases[] = {
        // 80x50 at 8 lines: 399 = 0x18f; overflow bit 1 set, bit 6 cleared.
        {0x8f01, 25, 0x40, {{0x11, 0x0e}, {0x12, 0x8f}, {0x07, 0x02}}},
        // Position 0, 80x25 at 16 lines: 399 again.
        {0x8000, 25, 0x00, {{0x11, 0x0e}, {0x12, 0x8f}, {0x07, 0x02}}},
        // BIOS mode 3 through card 2's range declares no rows: the data
        // area's 60 rows at 16 lines give 959 = 0x3bf, bits 8 and 9.
        {0x8103, 60, 0x00, {{0x11, 0x0e}, {0x12, 0xbf}, {0x07, 0x42}}},
        // No recomputation without bit 15, nor after a failed set.
        {0xffff, 25, 0x00, {}},
        {0x8213, 25, 0x00, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "number 0x" << c.number);
        video_machine.reset();
        video_machine.bios_modes[3].rows = c.bios_rows;
        // 0x8e has the write-protect bit 7 set, so the recomputation must first write 0x0e to
        // register 0x11 or the change to 0x07 would be ignored.
        video_machine.crtc_initial = {{0x11, 0x8e}, {0x07, c.overflow_before}};
        probe_video_cards(0);
        apply_video_mode(c.number);
        const crtc_writes all = video_machine.crtc_writes();
        // Takes as many writes from the end as the case expects, since a font load writes earlier
        // ones. The minimum keeps the iterator inside the list when there are fewer, and the
        // comparison then fails.
        const crtc_writes tail(all.end() - std::min(all.size(), c.writes.size()), all.end());
        EXPECT_EQ(tail, c.writes);
        if (c.writes.empty()) {
            // An empty tail equals an empty expectation whatever was written, so the whole list
            // has to be checked.
            EXPECT_TRUE(all.empty());
        }
    }
}

TEST_F(video_cards_test, vesa_lists_supported_text_modes_with_bios_output)
{
    video_machine.vbe = true;
    // 0x200 and 0x8108 have bits above bit 8 set. Of the five others, 0x109 and 0x10c pass the
    // remaining checks.
    video_machine.vbe_mode_list = {0x109, 0x101, 0x200, 0x8108, 0x10a, 0x10b, 0x10c};
    video_machine.vbe_modes[0x109] = {0x07, 132, 25};
    video_machine.vbe_modes[0x101] = {0x1b, 640, 480};      // graphics
    video_machine.vbe_modes[0x10a] = {0x07, 132, 43, true}; // 4F01h fails
    video_machine.vbe_modes[0x10b] = {0x06, 132, 50};       // not supported
    video_machine.vbe_modes[0x10c] = {0x0f, 132, 60};       // extra bits are fine
    setup::heap_next = 0x6001;                              // odd: the list starts at 0x6002

    EXPECT_EQ(vesa_list_text_modes(), 2);
    // The function returns the count without storing it; list_of needs it in the card.
    video_cards[1].mode_count = 2;
    EXPECT_EQ(list_of(video_cards[1]), (std::vector<geometry>{{0x309, 132, 25}, {0x30c, 132, 60}}));
    EXPECT_EQ(reinterpret_cast<const uint8_t *>(video_cards[1].modes), fake_setup_segment + 0x6002);
    // Two entries of 8 bytes from 0x6002 end at 0x6012, where the next allocation starts.
    EXPECT_EQ(setup::heap_next, 0x6012u);
    // Modes with bits 9-15 set are skipped without asking the BIOS.
    std::vector<uint16_t> asked;
    for (const auto &call : video_machine.calls)
        if (call.ax == 0x4f01)
            asked.push_back(call.cx);
    EXPECT_EQ(asked, (std::vector<uint16_t>{0x109, 0x101, 0x10a, 0x10b, 0x10c}));
}

TEST_F(video_cards_test, vbe_information_of_512_bytes_overwrites_no_live_state)
{
    vga_with_vesa();
    video_machine.vbe_info_512 = true;
    // These globals get recognizable values before the probe; an answer that ran over its buffer
    // into them would change them.
    freestanding::serial_console_port = 0x3f8;
    saved_screen = {80, 25, 5, 10, 0x50f0};
    text_segment = 0xb800;

    probe_video_cards(0);
    // 0x30a is in the card's list with a zero geometry, although it takes no position in the
    // numbering.
    EXPECT_EQ(list_of(video_cards[1]), (std::vector<geometry>{{0x309, 132, 25}, {0x30a, 0, 0}, {0x30b, 132, 50}}));
    EXPECT_EQ(adapter_kind, 2);
    EXPECT_EQ(std::make_tuple(forced_cols, forced_rows, screen_needs_restore), std::make_tuple(0, 0, 0));
    EXPECT_EQ(std::make_tuple(probe_pass_done[0], probe_pass_done[1]), std::make_tuple(1, 0));
    EXPECT_EQ(std::make_tuple(saved_screen.cols, saved_screen.rows, saved_screen.cursor_col, saved_screen.cursor_row,
                              saved_screen.cells),
              std::make_tuple(80, 25, 5, 10, 0x50f0u));
    EXPECT_EQ(text_segment, 0xb800);
    EXPECT_EQ(freestanding::serial_console_port, 0x3f8u);
    EXPECT_EQ(setup_block.display_info.display_type, 1);
    // The port is global, and left set it would send later tests' output to the serial port.
    freestanding::serial_console_port = 0;
}

// A list in the OEM half of a 512-byte buffer lies in vbe_mode_info_buf,
// which the first 4F01h clears: it is not walked, from its first word or
// from the word that enters the buffer.
TEST_F(video_cards_test, a_mode_list_inside_the_mode_information_buffer_is_not_walked)
{
    // The low 16 bits of the buffer's address serve as its offset in the data segment, in the form
    // in which the BIOS reports a list.
    const uint16_t buffer = uint16_t(reinterpret_cast<uintptr_t>(vbe_mode_info_buf));
    // The buffer covers 0x100 bytes. A list 4 bytes before it has two words outside, 0x109 and
    // 0x10a, which are listed before the third word enters the buffer and ends the walk. Just
    // after the buffer the whole list is read: three text modes, with 0x101 dropped as graphics.
    const struct {
        const char *name;
        uint16_t offset;
        int listed;
    } cases[] = {
        {"inside", uint16_t(buffer + 0x10), 0},
        {"last word inside", uint16_t(buffer + 0xfe), 0},
        {"running into it", uint16_t(buffer - 4), 2},
        {"just after it", uint16_t(buffer + 0x100), 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        video_machine.reset();
        vga_with_vesa();
        video_machine.vbe_info_512 = true;
        // Puts the list in the setup's own segment, where it can meet the buffer.
        video_machine.vbe_list_segment = machine.ds;
        video_machine.vbe_list_offset = c.offset;
        setup::heap_next = 0x6000;
        EXPECT_EQ(vesa_list_text_modes(), c.listed);
    }
}

TEST_F(video_cards_test, vesa_without_usable_vbe_lists_nothing)
{
    struct {
        const char *what;
        bool vbe;
        const char *signature;
        uint16_t version;
    } cases[] = {
        {"no VBE", false, "VESA", 0x0200},
        {"wrong signature", true, "VBE2", 0x0200},
        {"VBE 1.1", true, "VESA", 0x0101},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        video_machine.reset();
        video_machine.vbe = c.vbe;
        std::copy(c.signature, c.signature + 4, video_machine.vbe_signature);
        video_machine.vbe_version = c.version;
        // A perfectly usable mode is on offer, so an empty result can come from the check of the
        // VBE information alone.
        video_machine.vbe_mode_list = {0x109};
        video_machine.vbe_modes[0x109] = {0x07, 132, 25};
        EXPECT_EQ(vesa_list_text_modes(), 0);
        // The list pointer is set to the heap's start even when nothing is found.
        EXPECT_EQ(reinterpret_cast<const uint8_t *>(video_cards[1].modes), fake_setup_segment + 0x50f0);
        ASSERT_EQ(video_machine.calls.size(), 1u) << "4F00h only";
    }
}

TEST_F(video_cards_test, mode_lists_end_when_the_heap_runs_out)
{
    // An entry takes 8 bytes and is written whole or not at all: 15 bytes of room hold one, 16
    // hold two. Three modes are on offer, so the room alone sets the limit.
    struct {
        uint32_t room;
        int vesa, bios;
    } cases[] = {{7, 0, 0}, {8, 1, 1}, {15, 1, 1}, {16, 2, 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "room " << c.room);
        // The argument is the heap's limit; the heap begins at 0x50f0.
        video_machine.reset(0x50f0 + c.room);
        video_machine.vbe = true;
        video_machine.vbe_mode_list = {0x109, 0x10b, 0x10c};
        for (uint16_t m : video_machine.vbe_mode_list)
            video_machine.vbe_modes[m] = {0x07, 132, 25};
        EXPECT_EQ(vesa_list_text_modes(), c.vesa);

        video_machine.reset(0x50f0 + c.room);
        for (uint8_t m : {0x14, 0x15, 0x16})
            video_machine.bios_modes[m] = {132, 25};
        // The scan is called without a probe, so the starting mode and the adapter kind it depends
        // on are given by hand.
        setup_block.display_info.bios_video_mode = 3;
        adapter_kind = 2;
        EXPECT_EQ(bios_scan_text_modes(), c.bios);
        EXPECT_EQ(video_machine.mode, 3) << "the starting mode is set again";
    }
}

TEST_F(video_cards_test, vesa_apply_declares_the_geometry_only_on_success)
{
    video_machine.vbe = true;
    video_machine.vbe_modes[0x109] = {0x07, 132, 25};
    video_machine.vbe_modes[0x10b] = {0x07, 132, 50, false, true}; // 4F02h fails
    video_machine.vbe_modes[0x101] = {0x1b, 640, 480};
    const video_mode_entry text{0x309, 132, 25, 0}, refused{0x30b, 132, 50, 0}, graphics{0x301, 640, 480, 0};

    EXPECT_EQ(vesa_apply_mode(&refused), -1);
    // Refused after the 4F01h query, before any attempt to set it.
    EXPECT_EQ(vesa_apply_mode(&graphics), -1);
    // Checked after both refusals: the forced geometry and the restore flag must change on success
    // alone, or later code would believe in a screen that was never set.
    EXPECT_EQ(std::make_tuple(forced_cols, forced_rows, screen_needs_restore), std::make_tuple(0, 0, 0));
    for (const auto &call : video_machine.calls)
        EXPECT_FALSE(call.ax == 0x4f02 && call.bx == 0x101) << "a graphics mode is never set";

    EXPECT_EQ(vesa_apply_mode(&text), 0);
    EXPECT_EQ(std::make_tuple(forced_cols, forced_rows, screen_needs_restore), std::make_tuple(132, 25, 1));
    EXPECT_EQ(video_machine.calls.back(), int10(0x4f02, 0x109)) << "no flag bits added";
}

TEST_F(video_cards_test, bios_mode_that_does_not_take_puts_the_start_mode_back)
{
    setup_block.display_info.bios_video_mode = 3;
    // The fake knows no mode 0x55. The BIOS reports nothing on failure, so the mode is read back
    // afterwards and compared with the one asked for.
    EXPECT_EQ(bios_apply_mode_number(0x55), -1); // BIOS stays in mode 3
    EXPECT_EQ(video_calls_since(0), (std::vector<bios_call_record>{int10(0x0055), int10(0x0f00)}));
    // Set even though the attempt failed, since a mode set may clear the screen.
    EXPECT_EQ(screen_needs_restore, 1);

    video_machine.reset();
    setup_block.display_info.bios_video_mode = 3;
    video_machine.mode_set_goes_to_other = true; // lands in mode 0x12
    EXPECT_EQ(bios_apply_mode_number(0x55), -1);
    // Here the read-back gives neither the mode asked for nor the starting one, so one more set
    // returns to mode 3. In the first half the BIOS was still in mode 3 and that call was saved.
    EXPECT_EQ(video_calls_since(0), (std::vector<bios_call_record>{int10(0x0055), int10(0x0f00), int10(0x0003)}));
    EXPECT_EQ(video_machine.mode, 3);
}

TEST_F(video_cards_test, bios_scan_keeps_text_modes_and_returns_to_the_start)
{
    video_machine.bios_modes[0x14] = {132, 25};
    video_machine.bios_modes[0x15] = {80, 25, 16, true};            // attribute controller: graphics
    video_machine.bios_modes[0x16] = {80, 25, 16, false, true};     // graphics controller: graphics
    video_machine.bios_modes[0x17] = {80, 25, 16, false, false, 1}; // cursor not at the start
    video_machine.bios_modes[0x54] = {132, 43, 8};
    video_machine.bios_modes[0x7f] = {100, 37};
    // Pass 0 has to run first, because the scan depends on the adapter kind it finds.
    probe_video_cards(0);
    setup_block.display_info.bios_video_mode = 3;
    fake_ports.accesses.clear();

    probe_video_cards(1);
    EXPECT_EQ(list_of(video_cards[2]), (std::vector<geometry>{{0x114, 132, 25}, {0x154, 132, 43}, {0x17f, 100, 37}}));
    // Every mode from 0x14 to 0x7f once, in order; mode 3 between them where
    // a refused mode left another one current, and at the end.
    std::vector<uint8_t> tried, expected;
    // Keeps function 0 calls, the mode sets, without the returns to mode 3, so the list holds just
    // the modes tried.
    for (const auto &call : video_machine.calls)
        if (call.interrupt == 0x10 && call.ax >> 8 == 0x00 && call.ax != 0x0003)
            tried.push_back(uint8_t(call.ax));
    for (unsigned m = 0x14; m <= 0x7f; ++m)
        expected.push_back(uint8_t(m));
    EXPECT_EQ(tried, expected);
    // The return to mode 3 is the last call but one; a further BIOS call follows it.
    EXPECT_EQ(video_machine.calls[video_machine.calls.size() - 2], int10(0x0003));
    // Misc output once, for the CRTC port; then, for each mode that takes,
    // input status 1 (which puts the attribute controller's flip-flop on the
    // index) and the three registers in order, the first that says graphics
    // ending it.
    auto checks = [](uint8_t attribute, uint8_t graphics, uint8_t cursor) {
        // The arguments are the values the three registers read back. A nonzero one ends the
        // checks, so the registers after it must not appear in the list.
        std::vector<port_access> a = {in(0x3da, 0xff), out(0x3c0, 0x10), in(0x3c1, attribute)};
        if (!attribute)
            a.insert(a.end(), {out(0x3ce, 0x06), in(0x3cf, graphics)});
        if (!attribute && !graphics)
            a.insert(a.end(), {out(0x3d4, 0x0f), in(0x3d5, cursor)});
        return a;
    };
    // Bit 0 of 0x67 is set, which puts the CRTC at 0x3d4 for all the modes that follow.
    std::vector<port_access> ports = {in(0x3cc, 0x67)};
    // In scan order: 0x14 passes, 0x15, 0x16 and 0x17 fail at the first, second and third
    // register, then 0x54 and 0x7f pass. Modes the BIOS refuses cause no port access.
    for (const auto &mode :
         {checks(0, 0, 0), checks(1, 0, 0), checks(0, 1, 0), checks(0, 0, 1), checks(0, 0, 0), checks(0, 0, 0)})
        ports.insert(ports.end(), mode.begin(), mode.end());
    EXPECT_EQ(fake_ports.accesses, ports);
    EXPECT_EQ(video_machine.mode, 3);
    EXPECT_EQ(screen_needs_restore, 1);
}

TEST_F(video_cards_test, bios_scan_needs_an_ega_or_vga)
{
    video_machine.adapter = 0;
    probe_video_cards(0);
    const size_t calls = video_machine.calls.size();
    fake_ports.accesses.clear();
    probe_video_cards(1);
    EXPECT_EQ(video_cards[2].mode_count, 0);
    // The list pointer stays null, unlike that of an empty VESA list, because the scan gives up
    // before it reaches the heap.
    EXPECT_EQ(video_cards[2].modes, nullptr);
    EXPECT_EQ(video_machine.calls.size(), calls);
    EXPECT_TRUE(fake_ports.accesses.empty());
    // No mode was tried, so the screen still holds its contents.
    EXPECT_EQ(screen_needs_restore, 0);
}

} // namespace
