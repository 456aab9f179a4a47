#include "console.h"

#include "bios.h"
#include "setup_sections.h"
#include "freestanding.h"
#include "port_io.h"
#include "real_mode.h"

namespace setup {

namespace {
constexpr uint16_t uart_line_status = 5;          // LSR, 8250 datasheet
constexpr uint8_t uart_transmitter_empty = 0x20;  // LSR bit 5, THRE
constexpr uint32_t uart_status_read_limit = 65535;
} // namespace

SETUP_EARLY_CODE void console_putc(int ch)
{
    if (ch == '\n')
        console_putc('\r');

    bios_regs regs;
    clear_bios_regs(regs);
    regs.ah = 0x0e; // Ralf Brown INT 10/AH=0E teletype output
    regs.al = uint8_t(ch);
    regs.bx = 0x0007; // page 0, colour 7
    regs.cx = 1;
    bios_call(0x10, &regs, nullptr);

    uint32_t port = freestanding::serial_console_port;
    if (port) {
        // Bounded wait, so that an absent UART slows printing but never stops it.
        for (uint32_t reads = 1;
             !(port_in8(uint16_t(port + uart_line_status)) & uart_transmitter_empty) && reads < uart_status_read_limit;
             ++reads)
            cpu_pause();
        port_out8(uint16_t(port), uint8_t(ch));
    }
}

SETUP_EARLY_CODE void console_puts(const char *text)
{
    while (*text)
        console_putc(uint8_t(*text++));
}

SETUP_EARLY_CODE void halt_forever()
{
    // Interrupts stay as they are: a handler may run, then the loop halts again.
    for (;;)
        cpu_halt();
}

uint32_t heap_next = setup_heap_start;
uint32_t heap_limit = setup_heap_start;

} // namespace setup
