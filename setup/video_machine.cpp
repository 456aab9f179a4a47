// What the video files share: the INT 10h call, the BIOS data area, the CRT
// controller registers and the lists on the setup heap.
#include "setup/video_machine.h"

#include "machine/fs_segment.h"
#include "machine/port_io.h"
#include "setup/heap.h"

namespace setup {

void video_bios(bios_regs &regs, uint16_t ax, uint16_t bx, uint16_t cx, uint16_t dx)
{
    clear_bios_regs(regs);
    regs.ax = ax;
    regs.bx = bx;
    regs.cx = cx;
    regs.dx = dx;
    bios_call(bios_video_interrupt, &regs, &regs);
}

uint8_t bda_read8(uint16_t offset)
{
    load_fs(0);
    return fs_read8(offset);
}

uint16_t bda_read16(uint16_t offset) { return uint16_t(bda_read8(offset) | bda_read8(offset + 1) << 8); }

void crtc_write(uint16_t port, uint8_t index, uint8_t value) { port_out16(port, uint16_t(value << 8 | index)); }

uint8_t crtc_read(uint16_t port, uint8_t index)
{
    port_out8(port, index);
    return port_in8(port + 1);
}

video_mode_entry *start_heap_list()
{
    heap_next = (heap_next + 1) & ~1u;
    return setup_heap_pointer<video_mode_entry>(heap_next);
}

bool heap_has_entry_room() { return int32_t(heap_limit - heap_next) >= int32_t(sizeof(video_mode_entry)); }

void append_heap_entry(uint16_t id, uint16_t cols, uint16_t rows)
{
    *setup_heap_pointer<video_mode_entry>(heap_next) = {id, cols, rows, 0};
    heap_next += sizeof(video_mode_entry);
}

} // namespace setup
