// The finders' window on the command line, 64-bit build: the bytes at
// (address & ~0xF) + offset, read by linear address.
#pragma once

#include <stdint.h>

#include "machine/linear_memory.h"

namespace freestanding {
class command_line_window {
public:
    explicit command_line_window(uint64_t address) : base_(address & ~uint64_t{0xF}) {}
    [[nodiscard]] uint8_t byte_at(uint32_t offset) const { return linear_read8(base_ + offset); }

private:
    uint64_t base_;
};
} // namespace freestanding
