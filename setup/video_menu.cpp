// The mode selection dialogue and its keyboard and clock routines.
#include "setup/video_menu.h"

#include "setup/console.h"
#include "setup/format.h"
#include "setup/video_machine.h"

namespace setup {

namespace {

// A keyboard or clock service by AH, the other registers as clear_bios_regs
// leaves them. One copy for its three callers, not three inlined.
__attribute__((noinline)) VIDEO_HELPER void bios_service(bios_regs &regs, int interrupt, uint8_t ah)
{
    clear_bios_regs(regs);
    regs.ah = ah;
    bios_call(interrupt, &regs, &regs);
}

// Each routine below that holds a register record or a text buffer keeps
// its own frame (noinline), so that no caller carries the locals of all of
// them while the deepest one prints: the setup's stack may be 512 bytes.
__attribute__((noinline)) int key_waiting()
{
    bios_regs regs;
    bios_service(regs, bios_keyboard_interrupt, 0x01); // Ralf Brown INT 16/AH=01h: ZF clear when a key waits
    return !(regs.eflags & eflags_zero);
}

__attribute__((noinline)) int read_key()
{
    bios_regs regs;
    bios_service(regs, bios_keyboard_interrupt, 0x00); // waits for a key
    return regs.al;
}

__attribute__((noinline)) uint8_t rtc_seconds()
{
    bios_regs regs;
    bios_service(regs, bios_clock_interrupt, 0x02); // Ralf Brown INT 1A/AH=02h: DH = seconds in BCD
    return regs.dh;
}

void drain_keys()
{
    while (key_waiting())
        read_key();
}

__attribute__((noinline)) int read_key_or_timeout()
{
    uint8_t then = rtc_seconds();
    for (int changes = 30;;) {
        if (key_waiting())
            return read_key();
        const uint8_t now = rtc_seconds();
        if (now != then && --changes == 0)
            return 0;
        then = now;
    }
}

// What read_mode_entry gives for the word "scan", in any letter case.
constexpr uint32_t entry_value_scan = 0x1ccb7;

bool mode_key_character(int key) { return (key >= '0' && key <= '9') || ((key | 0x20) >= 'a' && (key | 0x20) <= 'z'); }

__attribute__((noinline)) void show_mode_menu()
{
    int total = 0;
    for (const video_card &card : video_cards)
        total += card.mode_count;
    const int columns = total > 19 ? 3 : 1;
    for (int column = 0; column < columns; ++column)
        console_puts("Mode: Resolution:  Type: ");
    console_putc('\n');

    // Keys 0-9 and a-z for the first 36 listed entries, a blank after them.
    char key = '0';
    int column = 0;
    for (const video_card &card : video_cards) {
        for (int i = 0; i < card.mode_count; ++i) {
            const video_mode_entry &entry = card.modes[i];
            if (!mode_listed(entry))
                continue;
            printf("%c %03X %4dx%-7d %-6s", key, entry.id, entry.cols, entry.rows, card.name);
            if (++column == columns) {
                console_putc('\n');
                column = 0;
            }
            key = key == '9' ? 'a' : key == 'z' || key == ' ' ? ' ' : char(key + 1);
        }
    }
    if (column)
        console_putc('\n');
}

// The typed characters folded base 16 ('g' to 'z' carry on as 16 to 35);
// mode_keep_current for an empty line.
__attribute__((noinline)) uint32_t read_mode_entry()
{
    console_puts("Enter a video mode or \"scan\" to scan for additional modes: ");
    char line[4];
    int length = 0;
    for (;;) {
        const int key = read_key();
        if (key == '\r')
            break;
        if (key == '\b') {
            if (length) {
                console_puts("\b \b");
                --length;
            }
        } else if (mode_key_character(key) && length < 4) {
            line[length++] = char(key);
            console_putc(key);
        }
    }
    console_putc('\n');
    if (!length)
        return mode_keep_current;
    uint32_t value = 0;
    for (int i = 0; i < length; ++i) {
        const int c = line[i];
        value = value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return value;
}

} // namespace

uint16_t ask_video_mode()
{
    console_puts("Press <ENTER> to see video modes available, <SPACE> to continue, or wait 30 sec\n");
    drain_keys();
    for (;;) {
        const int key = read_key_or_timeout();
        if (key == 0 || key == ' ')
            return mode_keep_current;
        if (key == '\r')
            break;
        console_putc('\a');
    }
    for (;;) {
        show_mode_menu();
        const uint32_t value = read_mode_entry();
        if (value != entry_value_scan)
            return uint16_t(value);
        probe_video_cards(1);
    }
}

} // namespace setup
