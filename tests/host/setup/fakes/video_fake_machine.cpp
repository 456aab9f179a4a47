/*
 * Simulates the video BIOS, keyboard, clock and VGA registers that the video step talks to.
 * reset() routes INT 10h, 16h and 1Ah to handle(), which logs each call other than teletype
 * output, then changes the machine's state, the BIOS data area or text memory. CRTC registers have
 * no storage of their own: their values are worked out from the log of port accesses, with
 * defaults for registers not yet written. The handlers and port readers work on the global
 * video_machine, so reset() has to run on that object before a test sets its options.
 */
#include "tests/host/setup/fakes/video_fake_machine.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iomanip>
#include <ostream>
#include <stdexcept>

#include "lib/freestanding.h"
#include "machine/port_io.h"
#include "setup/heap.h"
#include "setup/setup_entry.h"
#include "setup/video_machine.h"
#include "tests/host/fakes/fake_physical_memory.h"
#include "tests/host/fakes/fake_port_io.h"
#include "tests/host/setup/fakes/fake_bios.h"
#include "tests/host/setup/fakes/fake_setup_machine.h"
#include "variant/library_mode.h"

fake_video_machine video_machine;
// Covers a full 64 KiB, so an offset masked to 16 bits stays inside it: 0x10004 lands on byte 4.
uint8_t fake_setup_segment[0x10000];

namespace setup {
// In place of setup_machine.cpp: offsets into the fake segment.
void *setup_segment_pointer(uint32_t offset) { return fake_setup_segment + (offset & 0xffff); }
} // namespace setup

namespace {

// The tables as the program starts, for resetting between tests.
const std::array<setup::video_card, setup::video_card_count> pristine_cards = [] {
    std::array<setup::video_card, setup::video_card_count> cards;
    std::copy(std::begin(setup::video_cards), std::end(setup::video_cards), cards.begin());
    return cards;
}();

constexpr uint64_t bda = 0x400;
// Turns an endless polling loop in the code under test into an exception instead of a hang.
constexpr unsigned call_limit = 1'000'000;

uint16_t word_at(const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); }
void put_word(uint8_t *p, uint16_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

} // namespace

std::ostream &operator<<(std::ostream &out, const bios_call_record &call)
{
    return out << std::hex << "int " << call.interrupt << " ax=" << call.ax << " bx=" << call.bx << " cx=" << call.cx
               << " dx=" << call.dx << std::dec;
}

// Offsets count from linear address 0, not from 0x400, so 0x44a is the column count. The pointer
// found is used directly, so the address must lie in memory that reset() has filled.
void fake_video_machine::put_bda8(uint16_t offset, uint8_t value) { *fake_memory.find(offset) = value; }
void fake_video_machine::put_bda16(uint16_t offset, uint16_t value) { put_word(fake_memory.find(offset), value); }

void fake_video_machine::reset(uint32_t heap_limit)
{
    *this = fake_video_machine{};
    bios.reset();
    machine.reset();
    // Mask 0 and value 0 match every AX. As the first match wins, a route that a test adds later
    // for one of these interrupts is not reached.
    for (int interrupt : {0x10, 0x16, 0x1a})
        bios.routes.push_back(
            {interrupt, 0, 0, [interrupt](setup::bios_regs &regs) { video_machine.handle(interrupt, regs); }});
    bios_modes[3] = {};
    bios_modes[7] = {};
    fake_memory.reset();
    fake_memory.fill(bda, 0x100, 0);
    fake_memory.fill(0xb0000, 0x8000, 0);
    fake_memory.fill(0xb8000, 0x8000, 0);
    // These match the default mode 3: 80 columns, last row number 24 (25 rows), 16 scan lines per
    // character.
    put_bda16(0x44a, 80);
    put_bda8(0x484, 24);
    put_bda16(0x485, 16);

    fake_ports.reset();
    fake_ports.readers[0x3cc] = [] { return video_machine.misc_output; };
    fake_ports.readers[0x3c1] = [] {
        auto m = video_machine.bios_modes.find(video_machine.mode);
        return uint8_t(m != video_machine.bios_modes.end() && m->second.attribute_graphics);
    };
    fake_ports.readers[0x3cf] = [] {
        auto m = video_machine.bios_modes.find(video_machine.mode);
        return uint8_t(m != video_machine.bios_modes.end() && m->second.graphics_controller_graphics);
    };
    // A data-port read needs the selected index, which is the latest value written to the index
    // port, or 0 if there was none. The colour and mono port pairs are tracked apart.
    for (uint16_t index_port : {uint16_t(0x3d4), uint16_t(0x3b4)})
        fake_ports.readers[index_port + 1] = [index_port] {
            uint8_t index = 0;
            for (auto a = fake_ports.accesses.rbegin(); a != fake_ports.accesses.rend(); ++a)
                if (a->kind == port_access::write && a->port == index_port) {
                    index = a->value;
                    break;
                }
            return video_machine.crtc_value(index_port, index);
        };

    // The setup's video state as the zero-initialised data leaves it.
    std::copy(pristine_cards.begin(), pristine_cards.end(), setup::video_cards);
    setup::adapter_kind = setup::forced_cols = setup::forced_rows = setup::screen_needs_restore = 0;
    setup::probe_pass_done[0] = setup::probe_pass_done[1] = 0;
    std::memset(setup::vbe_info_buf, 0, sizeof setup::vbe_info_buf);
    std::memset(setup::vbe_mode_info_buf, 0, sizeof setup::vbe_mode_info_buf);
    setup::saved_screen = {};
    setup::text_segment = 0;
    std::memset(&setup_block, 0, sizeof setup_block);
    // A non-zero fill, so code that counts on fresh segment memory being zero gets 0xcc instead.
    std::memset(fake_setup_segment, 0xcc, sizeof fake_setup_segment);
    setup::heap_next = setup::setup_heap_start;
    setup::heap_limit = heap_limit;
    freestanding::serial_console_port = 0;
}

// Searches backwards for an index write directly followed by a data write. After 0x12 to 0x3d4 and
// 0x8f to 0x3d5, register 0x12 reads 0x8f. Register 0x0f, if never written, comes from the current
// mode's cursor_low and ignores crtc_initial.
uint8_t fake_video_machine::crtc_value(uint16_t index_port, uint8_t index) const
{
    const auto &a = fake_ports.accesses;
    for (size_t i = a.size(); i-- > 1;)
        if (a[i].kind == port_access::write && a[i].port == index_port + 1 && a[i - 1].kind == port_access::write &&
            a[i - 1].port == index_port && a[i - 1].value == index)
            return a[i].value;
    if (index == 0x0f) {
        auto m = bios_modes.find(mode);
        return m != bios_modes.end() ? m->second.cursor_low : 0;
    }
    auto initial = crtc_initial.find(index);
    return initial != crtc_initial.end() ? initial->second : 0;
}

// Pairs only accesses that are direct neighbours in the log; a data write without an index write
// just before it is left out. The font calls in handle() write such a pair themselves.
std::vector<std::pair<uint8_t, uint8_t>> fake_video_machine::crtc_writes() const
{
    std::vector<std::pair<uint8_t, uint8_t>> writes;
    const auto &a = fake_ports.accesses;
    for (size_t i = 1; i < a.size(); ++i)
        if (a[i].kind == port_access::write && (a[i].port == 0x3d5 || a[i].port == 0x3b5) &&
            a[i - 1].kind == port_access::write && a[i - 1].port == a[i].port - 1)
            writes.emplace_back(a[i - 1].value, a[i].value);
    return writes;
}

// Offsets count words: row 1, column 0 of an 80-column screen is 80, at 0xb8000 + 160.
uint16_t fake_video_machine::text_cell(unsigned offset_words, uint32_t segment) const
{
    return word_at(fake_memory.find(segment * 16 + 2 * offset_words));
}

// Writes 0x4000 words, exactly the 32 KiB that reset() sets up at 0xb0000 and at 0xb8000. word_of
// is a plain function pointer, so lambdas passed here can't capture.
void fake_video_machine::fill_text(uint32_t segment, uint16_t word_of(unsigned index))
{
    for (unsigned i = 0; i < 0x4000; ++i)
        put_word(fake_memory.find(segment * 16 + 2 * i), word_of(i));
}

// Bit 7 asks for the screen to be kept: 0x83 sets mode 3 without refilling the text. A mode not in
// bios_modes leaves the data area and cursor alone, and changes the mode only when
// mode_set_goes_to_other is on.
void fake_video_machine::set_bios_mode(uint8_t new_mode)
{
    auto m = bios_modes.find(new_mode & 0x7f);
    if (m == bios_modes.end()) {
        if (mode_set_goes_to_other)
            mode = 0x12;
        return;
    }
    mode = m->first;
    put_bda16(0x44a, m->second.cols);
    put_bda8(0x484, uint8_t(m->second.rows - 1));
    put_bda16(0x485, m->second.char_height);
    cursor_col = cursor_row = 0;
    cursor_shape = 0x0607;
    if (!(new_mode & 0x80))
        fill_text(mode == 7 ? 0xb000 : 0xb800, [](unsigned) { return video_machine.clear_word; });
}

void fake_video_machine::handle(int interrupt, setup::bios_regs &r)
{
    if (interrupt == 0x10 && r.ah == 0x0e)
        return; // the fake BIOS keeps the teletype text
    // Recorded before the registers are changed, so the log shows the caller's input.
    calls.push_back({interrupt, r.ax, r.bx, r.cx, r.dx});
    if (calls.size() > call_limit)
        throw std::runtime_error("the program keeps calling the BIOS");

    if (interrupt == 0x16) {
        // Evaluated before key_arrived is set below, so the first poll for a later key reports
        // none and the second finds it. Typeahead is reported at once.
        const bool waiting = !typeahead.empty() || (!keys.empty() && key_arrived);
        if (r.ah == 0x01) {
            if (!waiting && !keys.empty())
                key_arrived = true;
            r.eflags = waiting ? r.eflags & ~setup::eflags_zero : r.eflags | setup::eflags_zero;
        } else if (r.ah == 0x00) {
            // A read takes the next key even if no poll has announced it. Clearing key_arrived
            // afterwards makes the following later key need an empty poll of its own.
            std::deque<int> &queue = !typeahead.empty() ? typeahead : keys;
            if (queue.empty())
                throw std::runtime_error("read_key with no key left to type");
            r.ax = uint16_t(queue.front());
            queue.pop_front();
            key_arrived = false;
        }
        return;
    }
    if (interrupt == 0x1a) {
        // DH carries the seconds. With clock_reads_per_tick 2, successive reads give 0, 0, 1, 1;
        // the zero test also avoids a division by zero.
        if (r.ah == 0x02)
            r.dh = uint8_t(clock_reads_per_tick ? clock_reads / clock_reads_per_tick : 0);
        ++clock_reads;
        return;
    }
    if (interrupt != 0x10)
        return;

    uint8_t *info = setup::vbe_info_buf;
    uint8_t *mode_info = setup::vbe_mode_info_buf;
    switch (r.ax) {
    case 0x1200:
        // Without an EGA or VGA, BL keeps its 0x10, which is how a caller sees that the function
        // is absent.
        if (r.bl == 0x10 && adapter >= 1)
            r.bx = 0x0003; // colour, 256 KiB
        return;
    case 0x1a00:
        if (adapter == 2) {
            r.al = 0x1a;
            r.bx = 0x0008;
        }
        return;
    case 0x1111:
    case 0x1112: {
        const uint8_t height = r.al == 0x12 ? 8 : 14;
        // The 8-line font gives 400 / 8 - 1 = 49 as last row, the 14-line font 400 / 14 - 1 = 27.
        put_bda16(0x485, height);
        put_bda8(0x484, uint8_t(400 / height - 1));
        // A VGA BIOS reprograms the display end for the font (400 lines).
        port_out8(misc_output & 1 ? 0x3d4 : 0x3b4, 0x12);
        port_out8(misc_output & 1 ? 0x3d5 : 0x3b5, 0x8f);
        return;
    }
    case 0x4f00:
        if (!vbe)
            return;
        // Compares only the low 16 bits of the host address, the same cut that segment_offset
        // makes.
        if (r.di != uint16_t(uintptr_t(info)))
            throw std::runtime_error("4F00h with ES:DI not at vbe_info_buf");
        // A VBE 2.0 BIOS's reserved area and OEM data, 512 bytes from ES:DI.
        std::memset(info, 0xee, vbe_info_512 ? 512 : 256);
        // The fields go in after the filler, which would otherwise overwrite them.
        std::memcpy(info, vbe_signature, 4);
        put_word(info + 4, vbe_version);
        put_word(info + 0x0e, vbe_list_offset);
        put_word(info + 0x10, vbe_list_segment);
        {
            // Low byte first: mode 0x0109 becomes 09 01. The 0xffff word ends the list.
            std::string list;
            for (uint16_t w : vbe_mode_list)
                list += {char(w), char(w >> 8)};
            list += "\xff\xff";
            fake_memory.place(uint32_t(vbe_list_segment) * 16 + vbe_list_offset, list);
        }
        r.ax = 0x004f;
        return;
    case 0x4f01: {
        if (r.di != uint16_t(uintptr_t(mode_info)))
            throw std::runtime_error("4F01h with ES:DI not at vbe_mode_info_buf");
        auto m = vbe_modes.find(r.cx);
        // 0x014f means the function exists but failed; the mode info buffer is then left as it
        // was.
        if (!vbe || m == vbe_modes.end() || m->second.info_fails) {
            r.ax = 0x014f;
            return;
        }
        put_word(mode_info, m->second.attributes);
        put_word(mode_info + 0x12, m->second.x);
        put_word(mode_info + 0x14, m->second.y);
        r.ax = 0x004f;
        return;
    }
    case 0x4f02: {
        // Looks up the whole of BX, so flag bits count as part of the key. Success refills the
        // text but leaves mode, cursor and data area unchanged.
        auto m = vbe_modes.find(r.bx);
        r.ax = vbe && m != vbe_modes.end() && !m->second.set_fails ? 0x004f : 0x014f;
        if (r.ax == 0x004f)
            fill_text(0xb800, [](unsigned) { return video_machine.clear_word; });
        return;
    }
    }
    // Reached only when no full AX value matched above; functions not listed return with their
    // registers untouched.
    switch (r.ah) {
    case 0x00: set_bios_mode(r.al); return;
    case 0x01: cursor_shape = r.cx; return;
    case 0x02:
        cursor_col = r.dl;
        cursor_row = r.dh;
        return;
    case 0x03:
        r.dl = cursor_col;
        r.dh = cursor_row;
        r.cx = cursor_shape;
        return;
    case 0x0f:
        r.al = mode;
        // Checks count first because operator[] would insert an unknown mode, such as 0x12, and so
        // make it settable.
        r.ah = uint8_t(bios_modes.count(mode) ? bios_modes[mode].cols : 80);
        r.bh = 0;
        return;
    }
}
