/*
 * Reads headers, section contents and symbols from an ELF64 file that lies in the caller's memory.
 * The constructor settles the kind of file, so later methods do not ask again. Offsets and counts
 * taken from the file go through check_table before read_record or a span uses them.
 * section_headers parses its table once and keeps it; section_name and symbol build on it and
 * fetch names through string_at.
 */
#include "tools/mkbootimage/elf_file.h"

#include <cstring>

#include "tools/mkbootimage/build_error.h"

namespace mkbootimage {

namespace {

// Copies the record out because its offset in the file need not be aligned for T. The range must
// have been checked by the caller.
template <typename T>
T read_record(std::span<const uint8_t> bytes, uint64_t offset)
{
    T record;
    std::memcpy(&record, bytes.data() + offset, sizeof record);
    return record;
}

} // namespace

// Keeps a view of the bytes and not a copy, so the buffer must outlive this object. The size is
// tested first, so a file shorter than the header is refused before its magic is read.
elf_file::elf_file(std::span<const uint8_t> bytes, std::string what) : bytes_(bytes), what_(std::move(what))
{
    if (bytes_.size() < sizeof(elf::file_header) || std::memcmp(bytes_.data(), elf::magic, 4) != 0)
        throw build_error(what_ + " is not an ELF file");
    header_ = read_record<elf::file_header>(bytes_, 0);
    if (header_.ident[elf::ident_class] != elf::class_64)
        throw build_error(what_ + " is not a 64-bit ELF file (EI_CLASS " +
                          std::to_string(header_.ident[elf::ident_class]) + ")");
    if (header_.ident[elf::ident_data] != elf::data_little_endian)
        throw build_error(what_ + " is not a little-endian ELF file (EI_DATA " +
                          std::to_string(header_.ident[elf::ident_data]) + ")");
    if (header_.machine != elf::machine_x86_64)
        throw build_error(what_ + " is not for x86-64 (e_machine " + std::to_string(header_.machine) + ")");
}

void elf_file::check_table(uint64_t offset, uint64_t count, uint64_t entry_size, const char *table) const
{
    uint64_t size = bytes_.size();
    // Dividing the room left avoids count * entry_size, which could overflow, and the first test
    // keeps size - offset from wrapping. In a file of 1000 bytes, a table at 900 with 56-byte
    // entries has room for 100 / 56 = 1 entry, so a count of 2 is refused.
    if (offset > size || count > (size - offset) / entry_size)
        throw build_error(what_ + ": the " + table + " (" + std::to_string(count) + " entries at offset " +
                          hex(offset) + ") lies outside the file of " + std::to_string(size) + " bytes");
}

std::vector<elf::program_header> elf_file::program_headers() const
{
    // Without entries the offset and entry size have no meaning and are not checked.
    if (header_.phnum == 0)
        return {};
    // The loop steps by the size of the struct, so any other entry size would misread every entry
    // after the first.
    if (header_.phentsize != sizeof(elf::program_header))
        throw build_error(what_ + ": e_phentsize is " + std::to_string(header_.phentsize) + ", not 56");
    check_table(header_.phoff, header_.phnum, sizeof(elf::program_header), "program header table");
    std::vector<elf::program_header> headers;
    for (uint64_t i = 0; i < header_.phnum; ++i)
        headers.push_back(read_record<elf::program_header>(bytes_, header_.phoff + i * sizeof(elf::program_header)));
    return headers;
}

const std::vector<elf::section_header> &elf_file::section_headers() const
{
    // The returned reference points into this object and is valid only as long as it lives.
    if (sections_)
        return *sections_;
    std::vector<elf::section_header> headers;
    if (header_.shnum != 0) {
        if (header_.shentsize != sizeof(elf::section_header))
            throw build_error(what_ + ": e_shentsize is " + std::to_string(header_.shentsize) + ", not 64");
        check_table(header_.shoff, header_.shnum, sizeof(elf::section_header), "section header table");
        for (uint64_t i = 0; i < header_.shnum; ++i)
            headers.push_back(
                read_record<elf::section_header>(bytes_, header_.shoff + i * sizeof(elf::section_header)));
        // Checks the extent of each section up front, so one bad section refuses the file even if
        // nobody asks for its contents.
        for (const auto &section : headers)
            if (section.type != elf::section_nobits)
                check_table(section.offset, section.size, 1, "section contents");
    }
    // Stored only once every check has passed; after a throw the next call starts again and
    // refuses in the same way.
    sections_ = std::move(headers);
    return *sections_;
}

// A SHT_NOBITS section has no contents in the file, whatever its sh_offset
// and sh_size say, so it is no table.
std::span<const uint8_t> elf_file::table_contents(const elf::section_header &section, const char *table) const
{
    if (section.type == elf::section_nobits)
        throw build_error(what_ + ": the " + table + " is a section without contents (SHT_NOBITS)");
    check_table(section.offset, section.size, 1, table);
    return bytes_.subspan(section.offset, section.size);
}

std::string elf_file::string_at(const elf::section_header &table, uint32_t offset) const
{
    auto strings = table_contents(table, "string table");
    if (offset >= strings.size())
        throw build_error(what_ + ": a name lies outside its string table");
    const char *start = reinterpret_cast<const char *>(strings.data() + offset);
    // The search for the closing zero stops at the end of the table, so an unterminated last name
    // is cut there.
    return std::string(start, strnlen(start, strings.size() - offset));
}

std::string elf_file::section_name(const elf::section_header &section) const
{
    const auto &sections = section_headers();
    // With no sections the size is 0, so every index is refused here, 0 included.
    if (header_.shstrndx >= sections.size())
        throw build_error(what_ + ": e_shstrndx names no section");
    return string_at(sections[header_.shstrndx], section.name);
}

std::optional<uint64_t> elf_file::symbol(std::string_view name) const
{
    const auto &sections = section_headers();
    for (const auto &table : sections) {
        if (table.type != elf::section_symtab)
            continue;
        // The link field must name an existing section, since it is used as the index of the
        // string table below.
        if (table.entsize != sizeof(elf::symbol) || table.link >= sections.size())
            throw build_error(what_ + ": malformed symbol table");
        auto entries = table_contents(table, "symbol table");
        const auto &strings = sections[table.link];
        // A partial entry at the end is ignored: of 50 bytes, the 24-byte entries at 0 and 24 are
        // read and 2 bytes are left.
        for (uint64_t offset = 0; offset + sizeof(elf::symbol) <= entries.size(); offset += sizeof(elf::symbol)) {
            auto entry = read_record<elf::symbol>(entries, offset);
            // Undefined entries are mere references and are skipped before their name is looked
            // up. The first definition found wins.
            if (entry.shndx != elf::section_index_undefined && string_at(strings, entry.name) == name)
                return entry.value;
        }
    }
    // Also the answer for a file without a symbol table, such as a stripped one.
    return std::nullopt;
}

} // namespace mkbootimage
