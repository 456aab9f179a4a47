// A fake BIOS behind the setup's bios_call: services answer per interrupt
// and AX (or AH); teletype output (INT 10h AH=0Eh) is collected as text;
// every other call is logged with its input registers and traced on the
// fake machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "setup/bios.h"

struct bios_call_entry {
    int interrupt;
    setup::bios_regs in;
};

struct fake_bios {
    using service = std::function<void(setup::bios_regs &regs)>;
    struct route {
        int interrupt;
        uint16_t mask;
        uint16_t value;
        service answer;
    };
    std::vector<route> routes; // first match wins
    std::vector<bios_call_entry> calls;
    std::string teletype;

    void reset() { *this = fake_bios{}; }
    // Services for one AX, or for one AH whatever AL holds. Without a
    // service the BIOS returns the registers untouched (carry still set).
    void answer(int interrupt, uint16_t ax, service fn) { routes.push_back({interrupt, 0xffff, ax, fn}); }
    void answer_ah(int interrupt, uint8_t ah, service fn)
    {
        routes.push_back({interrupt, 0xff00, uint16_t(ah << 8), fn});
    }
    // The calls of one interrupt and AX.
    std::vector<bios_call_entry> calls_of(int interrupt, uint16_t ax) const;
};

extern fake_bios bios;

// A successful return: carry clear.
inline void bios_success(setup::bios_regs &regs) { regs.eflags &= ~setup::eflags_carry; }
