// card_vesa: text modes of the VESA BIOS Extensions.
#include "lib/freestanding.h"
#include "machine/fs_segment.h"
#include "machine/real_mode.h"
#include "setup/video_machine.h"

namespace setup {

namespace {

// VBE 3.0 s4.3 (controller information) and s4.4 (mode information).
constexpr uint16_t vbe_status_ok = 0x004f;
constexpr uint16_t vbe_version_offset = 0x04;
constexpr uint16_t vbe_mode_list_offset = 0x0e; // far pointer, offset then segment
constexpr uint16_t vbe_x_resolution_offset = 0x12;
constexpr uint16_t vbe_y_resolution_offset = 0x14;
// ModeAttributes: bit 0 supported, bit 2 BIOS teletype output, bit 4 graphics.
constexpr uint16_t vbe_attribute_mask = 0x15;
constexpr uint16_t vbe_attribute_text_mode = 0x05;

VIDEO_HELPER uint16_t buffer_word(const uint8_t *buffer, unsigned offset)
{
    return uint16_t(buffer[offset] | buffer[offset + 1] << 8);
}

// A VBE call with ES:DI at one of the setup's buffers (ES is the setup segment).
VIDEO_HELPER uint16_t vbe_call(uint16_t function, uint16_t cx, uint8_t *buffer)
{
    bios_regs regs;
    clear_bios_regs(regs);
    regs.ax = function;
    regs.cx = cx;
    regs.di = uint16_t(reinterpret_cast<uintptr_t>(buffer));
    bios_call(bios_video_interrupt, &regs, &regs);
    return regs.ax;
}

// Function 4F01h into vbe_mode_info_buf; true for a supported text mode
// with BIOS output.
VIDEO_HELPER bool vbe_text_mode_info(uint16_t mode)
{
    freestanding::memset(vbe_mode_info_buf, 0, sizeof vbe_mode_info_buf);
    return vbe_call(0x4f01, mode, vbe_mode_info_buf) == vbe_status_ok &&
           (buffer_word(vbe_mode_info_buf, 0) & vbe_attribute_mask) == vbe_attribute_text_mode;
}

// A VBE 2.0 BIOS may keep the mode list in the OEM half of a 512-byte
// buffer, which here is vbe_mode_info_buf: the first 4F01h clears it, so no
// word of a list there is read.
VIDEO_HELPER bool in_mode_info_buffer(uint16_t segment, uint16_t offset)
{
    const uint32_t word = uint32_t(segment) * 16 + offset;
    const uint32_t buffer = uint32_t(read_ds()) * 16 + uint16_t(reinterpret_cast<uintptr_t>(vbe_mode_info_buf));
    return word + 1 >= buffer && word < buffer + sizeof vbe_mode_info_buf;
}

} // namespace

int vesa_list_text_modes()
{
    video_cards[card_vesa].modes = start_heap_list();
    int count = 0;
    if (vbe_call(0x4f00, 0, vbe_info_buf) != vbe_status_ok || freestanding::mem_differs(vbe_info_buf, "VESA", 4) ||
        buffer_word(vbe_info_buf, vbe_version_offset) <= 0x0101)
        return 0;

    uint16_t offset = buffer_word(vbe_info_buf, vbe_mode_list_offset);
    const uint16_t segment = buffer_word(vbe_info_buf, vbe_mode_list_offset + 2);
    // The list ends with 0xffff; a list without one ends where its segment does.
    for (unsigned words = 0; words < 0x8000 && !in_mode_info_buffer(segment, offset); ++words, offset += 2) {
        load_fs(segment);
        const uint16_t mode = uint16_t(fs_read8(offset) | fs_read8(uint16_t(offset + 1)) << 8);
        if (mode == 0xffff || !heap_has_entry_room())
            break;
        if ((mode & 0xfe00) || !vbe_text_mode_info(mode))
            continue;
        append_heap_entry(uint16_t(mode + vesa_mode_base), buffer_word(vbe_mode_info_buf, vbe_x_resolution_offset),
                          buffer_word(vbe_mode_info_buf, vbe_y_resolution_offset));
        ++count;
    }
    return count;
}

int vesa_apply_mode(const video_mode_entry *entry)
{
    const uint16_t mode = uint16_t(entry->id - vesa_mode_base);
    if (!vbe_text_mode_info(mode))
        return -1;
    bios_regs regs;
    video_bios(regs, 0x4f02, mode);
    if (regs.ax != vbe_status_ok)
        return -1;
    forced_cols = entry->cols;
    forced_rows = entry->rows;
    screen_needs_restore = 1;
    return 0;
}

} // namespace setup
