// The A20 probe, in a file of its own so that host tests of a20_enable can
// put a fake gate in its place.
#include "machine/port_io.h"
#include "machine/real_mode.h"
#include "setup/a20.h"

namespace setup {

namespace {
// 0000:0200 and FFFF:0210 are one MiB apart: with A20 off they are one byte.
constexpr uint32_t probe_low_offset = 0x200;
constexpr uint32_t probe_high_offset = 0x210;
} // namespace

int a20_probe(int tests)
{
    load_fs(0x0000);
    load_gs(0xffff);
    const uint32_t saved = fs_read32(probe_low_offset);
    int on = 0;
    for (int k = 1; k <= tests; ++k) {
        const uint32_t stored = saved + uint32_t(k);
        fs_write32(probe_low_offset, stored);
        io_delay();
        if (gs_read32(probe_high_offset) != stored) {
            on = 1;
            break;
        }
    }
    fs_write32(probe_low_offset, saved);
    return on;
}

} // namespace setup
