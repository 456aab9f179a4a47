// The parts of ELF64 that the builder reads and writes (System V gABI
// ch4-5, AMD64 psABI s4). Fields are naturally aligned, so the structs need
// no packing; the asserts pin the layout anyway.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mkbootimage::elf {

inline constexpr uint8_t magic[4] = {0x7f, 'E', 'L', 'F'};
// These three are indexes into file_header::ident. They can be checked byte by byte, before the
// word size and byte order needed for the wider fields are known.
inline constexpr size_t ident_class = 4;
inline constexpr size_t ident_data = 5;
inline constexpr size_t ident_version = 6;
inline constexpr uint8_t class_64 = 2;
inline constexpr uint8_t data_little_endian = 1;
inline constexpr uint8_t version_current = 1;

inline constexpr uint16_t type_relocatable = 1;
inline constexpr uint16_t type_executable = 2;
inline constexpr uint16_t machine_x86_64 = 62;

inline constexpr uint32_t segment_load = 1;

inline constexpr uint32_t section_progbits = 1;
inline constexpr uint32_t section_symtab = 2;
inline constexpr uint32_t section_strtab = 3;
// A section of this type takes up memory but no bytes in the file, so its size must not be used to
// slice the file.
inline constexpr uint32_t section_nobits = 8;
inline constexpr uint64_t section_flag_alloc = 0x2;
inline constexpr uint16_t section_index_undefined = 0;

// The field order leaves no padding: ident, type, machine and version fill 16 + 2 + 2 + 4 = 24
// bytes, so entry falls on 0x18, a multiple of 8. phoff and shoff are file offsets, and each table
// runs for its entry size times its count from there.
struct file_header {
    uint8_t ident[16];
    uint16_t type;
    uint16_t machine;
    uint32_t version;
    uint64_t entry;
    uint64_t phoff;
    uint64_t shoff;
    uint32_t flags;
    uint16_t ehsize;
    uint16_t phentsize;
    uint16_t phnum;
    uint16_t shentsize;
    uint16_t shnum;
    uint16_t shstrndx;
};

struct program_header {
    uint32_t type;
    uint32_t flags;
    uint64_t offset;
    uint64_t vaddr;
    uint64_t paddr;
    uint64_t filesz;
    uint64_t memsz;
    uint64_t align;
};

struct section_header {
    // A byte offset into the string table of section names, which the file header's shstrndx picks
    // out by section index.
    uint32_t name;
    uint32_t type;
    uint64_t flags;
    uint64_t addr;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
    uint32_t info;
    uint64_t addralign;
    uint64_t entsize;
};

// name is an offset into the string table that the symbol table's section header gives in link. An
// shndx of section_index_undefined marks a symbol without a definition here.
struct symbol {
    uint32_t name;
    uint8_t info;
    uint8_t other;
    uint16_t shndx;
    uint64_t value;
    uint64_t size;
};

static_assert(sizeof(file_header) == 64);
static_assert(offsetof(file_header, entry) == 0x18);
static_assert(offsetof(file_header, phoff) == 0x20);
static_assert(offsetof(file_header, phentsize) == 0x36);
static_assert(offsetof(file_header, phnum) == 0x38);
static_assert(sizeof(program_header) == 56);
static_assert(offsetof(program_header, paddr) == 0x18);
static_assert(offsetof(program_header, filesz) == 0x20);
static_assert(sizeof(section_header) == 64);
static_assert(sizeof(symbol) == 24);

} // namespace mkbootimage::elf
