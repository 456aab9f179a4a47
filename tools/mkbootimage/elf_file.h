// A read-only view of an ELF64 little-endian file held in memory: its
// header, program headers, section headers and symbols. Every table is
// checked to lie inside the file before it is read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tools/mkbootimage/elf_format.h"

namespace mkbootimage {

class elf_file {
public:
    // what names the file in messages ("the kernel", "the linked pm_part").
    // Refuses anything that is not ELF64 little-endian x86-64.
    elf_file(std::span<const uint8_t> bytes, std::string what);

    const elf::file_header &header() const { return header_; }
    std::span<const uint8_t> bytes() const { return bytes_; }
    const std::string &what() const { return what_; }

    std::vector<elf::program_header> program_headers() const;
    // Read on first use: a kernel's section headers are never needed.
    const std::vector<elf::section_header> &section_headers() const;
    std::string section_name(const elf::section_header &section) const;
    // The value of a defined symbol of the symbol table, or none.
    std::optional<uint64_t> symbol(std::string_view name) const;

private:
    void check_table(uint64_t offset, uint64_t count, uint64_t entry_size, const char *table) const;
    // The bytes of a section read as a table: refused unless they lie in the file.
    std::span<const uint8_t> table_contents(const elf::section_header &section, const char *table) const;
    std::string string_at(const elf::section_header &table, uint32_t offset) const;

    std::span<const uint8_t> bytes_;
    std::string what_;
    elf::file_header header_{};
    mutable std::optional<std::vector<elf::section_header>> sections_;
};

} // namespace mkbootimage
