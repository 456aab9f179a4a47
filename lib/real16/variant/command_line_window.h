// The finders' window on the command line, 16-bit build: FS = address >> 4,
// read at FS:offset, so the address must lie below 0x100000. The caller's FS
// comes back when the window closes.
#pragma once

#include <stdint.h>

#include "machine/fs_segment.h"

namespace freestanding {
class command_line_window {
public:
    explicit command_line_window(uint32_t address) : saved_fs_(fs_selector())
    {
        load_fs(static_cast<uint16_t>(address >> 4));
    }
    ~command_line_window() { load_fs(saved_fs_); }
    command_line_window(const command_line_window &) = delete;
    command_line_window &operator=(const command_line_window &) = delete;

    [[nodiscard]] uint8_t byte_at(uint32_t offset) const { return fs_read8(offset); }

private:
    uint16_t saved_fs_;
};
} // namespace freestanding
