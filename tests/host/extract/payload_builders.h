// Payloads for the extraction, built with Debian's zlib: gzip members around
// raw deflate data, and small ELF64 files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

bytes raw_deflate(const bytes &data, int level = 9);

struct gzip_options {
    std::string name = {}; // stored with FNAME when not empty
    bool trailer = true;
    bool wrong_trailer = false;
};
bytes gzip_member(const bytes &data, const gzip_options &options = {});

struct elf_segment {
    uint32_t type;
    uint64_t offset;
    uint64_t paddr;
    bytes contents; // p_filesz bytes
    uint64_t memsz;
};
// An ELF64 file of `size` bytes filled with `filler`, its program headers
// right after the ELF header.
bytes elf_file(const std::vector<elf_segment> &segments, size_t size, uint8_t filler = 0x5e);

// Deterministic data: text-like runs that compress, with noise that does not.
bytes mixed_content(size_t size, uint32_t seed);
// A byte pattern that differs from its neighbours and from other seeds.
bytes pattern(size_t size, uint8_t seed);
