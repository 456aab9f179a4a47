// What the video code shares among its files: the INT 10h call, the BIOS data
// area, the CRT controller registers and the setup heap.
#pragma once

#include <stdint.h>

#include "setup/bios.h"
#include "setup/video.h"

namespace setup {

// BIOS software interrupts of the video step.
constexpr int bios_video_interrupt = 0x10;
constexpr int bios_keyboard_interrupt = 0x16;
constexpr int bios_clock_interrupt = 0x1a;

// The helpers below take their first three arguments in registers: calls
// of 16-bit code push 32-bit words, and the setup is short of room.
#define VIDEO_HELPER __attribute__((regparm(3)))

// INT 10h with AX, BX, CX and DX set, the rest as clear_bios_regs leaves it;
// regs receives the state the BIOS returned.
VIDEO_HELPER void video_bios(bios_regs &regs, uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0);

// BIOS data area (segment 0): 0x44a u16 columns, 0x484 u8 rows - 1,
// 0x485 u16 character height.
constexpr uint16_t bda_screen_cols = 0x44a;
constexpr uint16_t bda_screen_rows_minus_1 = 0x484;
constexpr uint16_t bda_char_height = 0x485;
[[nodiscard]] VIDEO_HELPER uint8_t bda_read8(uint16_t offset);
[[nodiscard]] VIDEO_HELPER uint16_t bda_read16(uint16_t offset);

// CRT controller registers (IBM VGA TRM CRTC) behind crtc_index_port().
enum crtc_register : uint8_t {
    crtc_vertical_total = 0x06,
    crtc_overflow = 0x07,
    crtc_cursor_location_low = 0x0f,
    crtc_vertical_retrace_start = 0x10,
    crtc_vertical_retrace_end = 0x11, // bit 7: registers 0-7 write-protected
    crtc_vertical_display_end = 0x12,
    crtc_start_vertical_blanking = 0x15,
    crtc_end_vertical_blanking = 0x16,
};
// One 16-bit OUT: index in the low byte, value in the high byte.
VIDEO_HELPER void crtc_write(uint16_t port, uint8_t index, uint8_t value);
[[nodiscard]] VIDEO_HELPER uint8_t crtc_read(uint16_t port, uint8_t index);

// The object at a setup-segment offset, such as the heap's: the offset
// itself, since DS is the setup segment. A link seam: setup_machine.cpp
// defines it for the machine, host tests a fake segment.
[[nodiscard]] void *setup_segment_pointer(uint32_t offset);
template <typename T>
[[nodiscard]] inline T *setup_heap_pointer(uint32_t offset)
{
    return static_cast<T *>(setup_segment_pointer(offset));
}

// The setup heap: a card's list starts at heap_next rounded up to even, and
// grows by one video_mode_entry while heap_has_entry_room.
[[nodiscard]] video_mode_entry *start_heap_list();
[[nodiscard]] bool heap_has_entry_room();
VIDEO_HELPER void append_heap_entry(uint16_t id, uint16_t cols, uint16_t rows);

} // namespace setup
