// Memory from the firmware: the memory map, page allocations at addresses
// the stub chooses itself, and the move of the image.
//
// Every page allocation is AllocatePages(AllocateAddress, EfiLoaderData) at
// an address picked from the map's free (EfiConventionalMemory) regions;
// every pool allocation is EfiLoaderData. Boot services must be available.
#pragma once

#include <stdint.h>

#include "firmware/uefi/efi_types.h"

// Whole 4 KiB pages covering `size` bytes; 0 for 0.
[[nodiscard]] constexpr uint64_t page_count(uint64_t size) { return (((size - 1) | 0xfff) + 1) >> 12; }

// Descriptors in a map of map_size bytes: 0 when the stride is too short to
// hold one (a firmware fault the stub should not read through).
[[nodiscard]] constexpr uint64_t descriptor_count(uint64_t map_size, uint64_t descriptor_size)
{
    return descriptor_size < sizeof(efi_memory_descriptor) ? 0 : map_size / descriptor_size;
}

// Descriptor `index` of a map whose records are descriptor_size bytes apart.
[[nodiscard]] inline efi_memory_descriptor *descriptor_at(efi_memory_descriptor *map, uint64_t descriptor_size,
                                                          uint64_t index)
{
    return reinterpret_cast<efi_memory_descriptor *>(reinterpret_cast<uint8_t *>(map) + index * descriptor_size);
}

// Reads the memory map into a pool buffer that grows until the map fits.
// On success the caller owns *map (FreePool); descriptor_version and map_key
// may be null. After a failure no output is meaningful and no pool is held.
[[nodiscard]] efi_status fetch_memory_map(efi_memory_descriptor **map, uint64_t *map_size, uint64_t *descriptor_size,
                                          uint32_t *descriptor_version, uint64_t *map_key);

// Pages for `size` bytes at the start of the first free region, in map order,
// that holds them at `alignment` (raised to 4096); never address 0.
[[nodiscard]] efi_status alloc_pages_lowest(uint64_t size, uint64_t alignment, uint64_t *address);

// Pages for `size` (not 0) bytes at the highest aligned address a, not 0,
// with [a, a + size) inside one free region and a + size <= limit.
[[nodiscard]] efi_status alloc_pages_highest_below(uint64_t size, uint64_t alignment, uint64_t *address,
                                                   uint64_t limit);

// FreePages of the pages covering `size` bytes at `address`; nothing for 0.
void free_pages_rounded(uint64_t size, uint64_t address);

// Moves the image: allocation_size bytes at preferred_address, else the
// first fit at `alignment`; copies image_size bytes there and updates
// *image_address. The old pages stay as they are.
[[nodiscard]] efi_status efi_relocate_kernel(uint64_t *image_address, uint64_t image_size, uint64_t allocation_size,
                                             uint64_t preferred_address, uint64_t alignment);

// The lowest PhysicalStart of a write-back capable descriptor, all ones when
// there is none or the map cannot be read. Kept on purpose though nothing
// calls it: part of the stub's memory-map routines.
[[nodiscard]] uint64_t lowest_writeback_base();
