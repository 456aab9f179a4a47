#include "setup/bios.h"

#include "machine/real_mode.h"
#include "setup/setup_sections.h"

namespace setup {

SETUP_EARLY_CODE void clear_bios_regs(bios_regs &regs)
{
    // Byte by byte through a volatile view, so that the compiler makes no
    // memset call of it: early code calls nothing outside the early sections.
    volatile uint8_t *byte = reinterpret_cast<volatile uint8_t *>(&regs);
    for (unsigned i = 0; i < sizeof(bios_regs); ++i)
        byte[i] = 0;
    regs.eflags = eflags_carry;
    regs.ds = regs.es = read_ds();
    regs.fs = fs_selector();
    regs.gs = gs_selector();
}

} // namespace setup
