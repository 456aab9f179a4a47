/*
 * Plays the BIOS for host tests: each call works on a copy of the input registers, is logged, and
 * then goes to the first matching route.
 */
#include "tests/host/setup/fakes/fake_bios.h"

#include <cstdio>

#include "tests/host/setup/fakes/fake_setup_machine.h"

fake_bios bios;

std::vector<bios_call_entry> fake_bios::calls_of(int interrupt, uint16_t ax) const
{
    std::vector<bios_call_entry> result;
    for (const bios_call_entry &call : calls)
        if (call.interrupt == interrupt && call.in.ax == ax)
            result.push_back(call);
    return result;
}

namespace setup {

extern "C" void bios_call(int interrupt_number, const bios_regs *in, bios_regs *out)
{
    bios_regs regs = *in;
    if (interrupt_number == 0x10 && regs.ah == 0x0e) {
        bios.teletype += char(regs.al);
    } else {
        // Logged before a route runs, so the entry holds what the caller passed in.
        bios.calls.push_back({interrupt_number, regs});
        char text[32];
        std::snprintf(text, sizeof text, "int %02x ax=%04x", interrupt_number, regs.ax);
        machine.trace.push_back(text);
    }
    for (const fake_bios::route &route : bios.routes) {
        // A mask of 0xff00 ignores AL: value 0x2400 takes AX 0x2401 as well.
        if (route.interrupt == interrupt_number && (regs.ax & route.mask) == route.value) {
            route.answer(regs);
            break;
        }
    }
    if (out)
        *out = regs;
}

} // namespace setup
