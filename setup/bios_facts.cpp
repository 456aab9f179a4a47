#include "setup/bios_facts.h"

#include "lib/freestanding.h"
#include "machine/real_mode.h"
#include "setup/bios.h"
#include "setup/setup_entry.h"
#include "setup/setup_sections.h"

namespace setup {

namespace {

constexpr uint32_t smap_signature = 0x534d4150;  // "SMAP"
constexpr uint32_t gsic_signature = 0x47534943;  // "GSIC"
constexpr uint16_t e801_below_16m_full = 0x3c00; // KiB from 1 MiB to 16 MiB
constexpr uint16_t config_table_copy_limit = sizeof(boot_parameter_block::bios_config_table);

bool carry(const bios_regs &regs) { return regs.eflags & eflags_carry; }

// Ralf Brown INT 15/E820: one range per call, EBX continues, 0 = last.
void probe_e820()
{
    bios_regs in, out;
    clear_bios_regs(in);
    uint8_t count = 0;
    do {
        in.eax = 0xe820;
        in.ecx = sizeof(memory_map_entry);
        in.edx = smap_signature;
        in.di = segment_offset(&e820_buffer);
        bios_call(0x15, &in, &out);
        if (carry(out))
            break;
        if (out.eax != smap_signature) {
            count = 0; // not a BIOS that speaks E820h: copied bytes do not count
            break;
        }
        freestanding::memcpy(&setup_block.memory_map[count], &e820_buffer, sizeof(memory_map_entry));
        ++count;
        in.ebx = out.ebx;
    } while (in.ebx != 0 && count < MEMORY_MAP_CAPACITY);
    setup_block.memory_map_count = count;
}

// Ralf Brown INT 15/E801: KiB from 1 MiB to 16 MiB (AX or CX) and 64 KiB
// blocks above 16 MiB (BX or DX).
void probe_e801()
{
    bios_regs regs;
    clear_bios_regs(regs);
    regs.ax = 0xe801;
    bios_call(0x15, &regs, &regs);
    if (carry(regs))
        return;
    uint16_t below_16m = regs.ax, above_16m = regs.bx;
    if (regs.cx || regs.dx) {
        below_16m = regs.cx;
        above_16m = regs.dx;
    }
    if (below_16m > e801_below_16m_full)
        return; // more than 15 MiB below 16 MiB: not believable
    if (below_16m == e801_below_16m_full)
        setup_block.e801_memory_kb = (uint32_t(above_16m) << 6) + e801_below_16m_full;
    else
        setup_block.e801_memory_kb = below_16m;
}

// Ralf Brown INT 15/AH=88: KiB above 1 MiB, stored whatever CF says.
void probe_88()
{
    bios_regs regs;
    clear_bios_regs(regs);
    regs.ah = 0x88;
    bios_call(0x15, &regs, &regs);
    setup_block.display_info.extended_memory_kb = regs.ax;
}

} // namespace

SETUP_AFTER_BLOCK_DATA memory_map_entry e820_buffer;

void declare_target_mode()
{
    // Ralf Brown INT 15/EC00: BL = 2, long mode only.
    bios_regs regs;
    clear_bios_regs(regs);
    regs.ax = 0xec00;
    regs.bx = 2;
    bios_call(0x15, &regs, nullptr);
}

void memory_probe_bios()
{
    probe_e820();
    probe_e801();
    probe_88();
}

void query_keyboard_flags()
{
    // Ralf Brown INT 16/AH=02: shift flags in AL.
    bios_regs regs;
    clear_bios_regs(regs);
    regs.ah = 0x02;
    bios_call(0x16, &regs, &regs);
    setup_block.kbd_shift_flags = regs.al;
}

void set_typematic_rate()
{
    // Ralf Brown INT 16/AX=0305: BH delay 0 (250 ms), BL rate 0 (30/s).
    bios_regs regs;
    clear_bios_regs(regs);
    regs.ax = 0x0305;
    bios_call(0x16, &regs, nullptr);
}

void query_bios_config_table()
{
    // Ralf Brown INT 15/AH=C0: ES:BX = the table, its first word the length.
    bios_regs regs;
    clear_bios_regs(regs);
    regs.ah = 0xc0;
    bios_call(0x15, &regs, &regs);
    if (carry(regs))
        return;
    // Nothing is read past the end of ES: a length word that does not lie
    // whole in it refuses the table, and the copy stops at its end.
    const uint32_t room = 0x10000u - regs.bx;
    if (room < 2)
        return;
    const uint16_t saved_fs = fs_selector();
    load_fs(regs.es);
    uint32_t length = uint16_t(fs_read8(regs.bx) | (fs_read8(regs.bx + 1u) << 8));
    if (length > config_table_copy_limit)
        length = config_table_copy_limit;
    if (length > room)
        length = room;
    freestanding::copy_from_fs_segment(setup_block.bios_config_table, regs.bx, length);
    load_fs(saved_fs);
}

void query_gsic()
{
    // Ralf Brown INT 15/E980 (Intel SpeedStep): the four registers are
    // stored as they come back, success or not.
    bios_regs regs;
    clear_bios_regs(regs);
    regs.ax = 0xe980;
    regs.edx = gsic_signature;
    bios_call(0x15, &regs, &regs);
    setup_block.gsic_query_result[0] = regs.eax;
    setup_block.gsic_query_result[1] = regs.ebx;
    setup_block.gsic_query_result[2] = regs.ecx;
    setup_block.gsic_query_result[3] = regs.edx;
}

} // namespace setup
