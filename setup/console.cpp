#include "setup/console.h"

#include "lib/freestanding.h"
#include "machine/real_mode.h"
#include "setup/bios.h"
#include "setup/setup_sections.h"

namespace setup {

namespace {

// The teletype's register record lies with the variables, not on the stack:
// console_send ends the deepest call chains of the setup, under a printf in
// the mode menu, on a stack that may be 512 bytes in all.
constinit bios_regs teletype_regs = {};

// One character to the BIOS teletype and, once configured, the serial port.
// Not inlined: "\n" sends two characters from one frame, not two nested.
SETUP_EARLY_CODE __attribute__((noinline)) void console_send(int ch)
{
    bios_regs &regs = teletype_regs;
    clear_bios_regs(regs);
    regs.ah = 0x0e; // Ralf Brown INT 10/AH=0E teletype output
    regs.al = uint8_t(ch);
    regs.bx = 0x0007; // page 0, colour 7
    regs.cx = 1;
    bios_call(0x10, &regs, nullptr);

    if (freestanding::serial_console_port)
        freestanding::uart_send(freestanding::serial_console_port, uint8_t(ch));
}

} // namespace

SETUP_EARLY_CODE void console_putc(int ch)
{
    if (ch == '\n')
        console_send('\r');
    console_send(ch);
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

} // namespace setup
