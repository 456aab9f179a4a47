// Memory low in the host's address space: decompress_kernel refuses a heap
// above 0x3fffffffffff, where the host puts its own mappings.
#pragma once

#include <cstddef>
#include <cstdint>

// size bytes of fresh zeroed memory at a free address from 1 GiB up to
// 16 TiB, 1 GiB aligned; nullptr when there is none.
uint8_t *map_low_memory(size_t size);
