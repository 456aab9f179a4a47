// A fake PC for the video step, behind the fake BIOS's routes: a video BIOS
// (INT 10h with VGA/EGA detection, mode setting, cursor, fonts and VBE), the
// keyboard (INT 16h), the real-time clock (INT 1Ah), the VGA registers
// behind the port fake, and the BIOS data area and text memory in the fake
// physical memory.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "setup/bios.h"
#include "setup/heap.h"

struct bios_call_record {
    int interrupt;
    uint16_t ax, bx, cx, dx;
    bool operator==(const bios_call_record &) const = default;
};
std::ostream &operator<<(std::ostream &out, const bios_call_record &call);
inline bios_call_record int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0)
{
    return {0x10, ax, bx, cx, dx};
}

struct fake_bios_mode {
    uint16_t cols = 80;
    uint8_t rows = 25;
    uint8_t char_height = 16;
    bool attribute_graphics = false; // attribute controller mode control bit 0
    bool graphics_controller_graphics = false;
    uint8_t cursor_low = 0; // CRTC 0x0f after the set
};

struct fake_vbe_mode {
    uint16_t attributes = 0x07; // supported, BIOS output, text
    uint16_t x = 0, y = 0;
    bool info_fails = false;
    bool set_fails = false;
};

constexpr uint32_t fake_vbe_list_segment = 0xc000;
constexpr uint32_t fake_vbe_list_offset = 0x1000;

struct fake_video_machine {
    // The adapter: 0 no EGA BIOS, 1 EGA, 2 VGA.
    int adapter = 2;
    uint8_t mode = 3;
    std::map<uint8_t, fake_bios_mode> bios_modes; // modes that take when set
    bool mode_set_goes_to_other = false;          // a refused set leaves mode 0x12
    uint8_t misc_output = 0x67;                   // bit 0: CRTC at 0x3d4
    uint16_t clear_word = 0x0720;                 // what a mode set fills the screen with

    uint8_t cursor_col = 0, cursor_row = 0;
    uint16_t cursor_shape = 0x0d0e;

    bool vbe = false;
    char vbe_signature[4] = {'V', 'E', 'S', 'A'};
    uint16_t vbe_version = 0x0200;
    bool vbe_info_512 = false;           // 4F00h fills 512 bytes, OEM data after the first 256
    std::vector<uint16_t> vbe_mode_list; // 0xffff is appended
    uint16_t vbe_list_segment = fake_vbe_list_segment, vbe_list_offset = fake_vbe_list_offset;
    std::map<uint16_t, fake_vbe_mode> vbe_modes;

    // Keys typed before the prompt (waiting at once), and keys typed later:
    // each of these shows up one poll of INT 16h AH=01h after the previous.
    std::deque<int> typeahead;
    std::deque<int> keys;
    bool key_arrived = false;
    unsigned clock_reads = 0;
    unsigned clock_reads_per_tick = 1; // 0: the clock stands still

    std::vector<bios_call_record> calls;     // all but teletype output, which the fake BIOS keeps
    std::map<uint8_t, uint8_t> crtc_initial; // CRTC values before any write

    // Fresh BIOS, ports, memory and setup video state; heap_limit as given.
    void reset(uint32_t heap_limit = 0xfe00);
    void handle(int interrupt, setup::bios_regs &regs);
    void set_bios_mode(uint8_t new_mode);
    // What the program last wrote to CRTC register index, else its initial value.
    uint8_t crtc_value(uint16_t index_port, uint8_t index) const;
    // Writes to the CRTC index port pairs (index, value), in order.
    std::vector<std::pair<uint8_t, uint8_t>> crtc_writes() const;
    // Text memory words, row-major over cols, at the segment the mode uses.
    uint16_t text_cell(unsigned offset_words, uint32_t segment = 0xb800) const;
    void fill_text(uint32_t segment, uint16_t word_of(unsigned index));

    void put_bda8(uint16_t offset, uint8_t value);
    void put_bda16(uint16_t offset, uint16_t value);
};

extern fake_video_machine video_machine;
// The setup segment as the host sees it (the heap lives here).
extern uint8_t fake_setup_segment[0x10000];
