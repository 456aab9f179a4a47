// The loader's arguments: the words after the image's file name in the
// module's command line, `key=value` each, a value in double quotes may hold
// spaces. Unknown keys are errors, so that a mistyped test fails loudly.
//
//   road=32|64          entry_32bit (default) or entry_64bit
//   L=ADDR              where the pm_part goes (default: entry_32bit_address)
//   align=N             load_alignment (default: the image's)
//   keep_segments=1     LOAD_FLAG_KEEP_SEGMENTS, the loader's own flat data
//                       segments loaded and no data descriptor at 0x18
//   load_flags=N        load_flags as given (before keep_segments)
//   loader_type=N       (default 0xff)
//   screen=1            describe the 80x25 text screen, cursor from the BIOS
//   cursor=COL:ROW      ... with this cursor instead
//   stale=1             copy the image's whole first sector into the block
//   fill=N              every byte of the block N before it is built
//   cmdline="TEXT"      the command line
//   cmdline_high=1      put it above 4 GiB (road 64)
//   extra_record=1      one extra_data_record of the loader's
//   extra_record_at=ADDR  ... written at ADDR (usable memory, clear of L)
//   cmdline_at=ADDR     the command line at ADDR instead of the loader's buffer
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace loader {

struct loader_args {
    unsigned road = 32;
    bool have_load_address = false;
    uint32_t load_address = 0;
    bool have_alignment = false;
    uint32_t alignment = 0;
    bool keep_segments = false;
    bool have_load_flags = false;
    uint8_t load_flags = 0;
    uint8_t loader_type = 0xff;
    bool screen = false;
    bool have_cursor = false;
    uint8_t cursor_col = 0, cursor_row = 0;
    bool stale = false;
    bool have_fill = false;
    uint8_t fill = 0;
    const char *cmdline = nullptr; // not NUL-terminated: cmdline_length bytes
    size_t cmdline_length = 0;
    bool cmdline_high = false;
    bool extra_record = false;
    uint32_t extra_record_at = 0; // 0: the loader's own buffer
    uint32_t cmdline_at = 0;
};

// Parses `text` (the whole module string, file name first); fails the run on
// a malformed or unknown argument.
loader_args parse_loader_args(const char *text);

} // namespace loader
