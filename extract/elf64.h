// The parts of an ELF64 executable that the extraction reads (ELF-64 Object
// File Format 1.5 s3, s6). Packed: the program headers are copied to a
// 4-aligned heap block.
#pragma once

#include <stdint.h>

struct __attribute__((packed)) elf64_header {
    uint8_t e_ident[16];
    uint16_t e_type;
    uint16_t e_machine;
    uint32_t e_version;
    uint64_t e_entry;
    uint64_t e_phoff;
    uint64_t e_shoff;
    uint32_t e_flags;
    uint16_t e_ehsize;
    uint16_t e_phentsize;
    uint16_t e_phnum;
    uint16_t e_shentsize;
    uint16_t e_shnum;
    uint16_t e_shstrndx;
};

struct __attribute__((packed)) elf64_program_header {
    uint32_t p_type;
    uint32_t p_flags;
    uint64_t p_offset;
    uint64_t p_vaddr;
    uint64_t p_paddr;
    uint64_t p_filesz;
    uint64_t p_memsz;
    uint64_t p_align;
};

static_assert(sizeof(elf64_header) == 64, "ELF64 header");
static_assert(sizeof(elf64_program_header) == 56, "ELF64 program header");

inline constexpr uint8_t elf_magic[4] = {0x7f, 'E', 'L', 'F'};
inline constexpr uint32_t elf_segment_load = 1; // PT_LOAD
inline constexpr uint32_t elf_segment_note = 4; // PT_NOTE
