/*
 * Wraps the payload in a minimal relocatable object, built in memory, that a linker can take as
 * input. All offsets are computed first because the file header, written before everything else,
 * must already say where the section table will be. The bytes are then appended in exactly the
 * order those offsets assume.
 */
#include "tools/mkbootimage/payload_object.h"

#include <cstring>
#include <string_view>

#include "tools/mkbootimage/elf_format.h"

namespace mkbootimage {

namespace {

// Sections: 0 null, 1 .payload, 2 .note.GNU-stack (no executable stack),
// 3 .shstrtab. Contents follow the file header; the section table ends the file.
constexpr std::string_view section_names("\0.payload\0.note.GNU-stack\0.shstrtab\0", 36);
// These are byte offsets into section_names and must change with it: ".payload" takes bytes 1 to 8
// and its terminator byte 9, so the next name starts at 10.
constexpr uint32_t name_payload = 1;
constexpr uint32_t name_note_stack = 10;
constexpr uint32_t name_shstrtab = 26;

// Copies the record's bytes as they lie in memory, so the host must be little-endian like the file
// being written.
template <typename T>
void append(std::vector<uint8_t> &out, const T &record)
{
    const auto *bytes = reinterpret_cast<const uint8_t *>(&record);
    out.insert(out.end(), bytes, bytes + sizeof record);
}

} // namespace

std::vector<uint8_t> make_payload_object(std::span<const uint8_t> payload)
{
    uint64_t payload_offset = sizeof(elf::file_header);
    uint64_t names_offset = payload_offset + payload.size();
    // Rounds up to a multiple of 8 for the section headers. A payload of 1 byte puts the names at
    // 65 and their end at 101, so the table starts at 104.
    uint64_t table_offset = (names_offset + section_names.size() + 7) & ~uint64_t{7};

    elf::file_header header{};
    std::memcpy(header.ident, elf::magic, 4);
    header.ident[elf::ident_class] = elf::class_64;
    header.ident[elf::ident_data] = elf::data_little_endian;
    header.ident[elf::ident_version] = elf::version_current;
    header.type = elf::type_relocatable;
    header.machine = elf::machine_x86_64;
    header.version = elf::version_current;
    header.shoff = table_offset;
    header.ehsize = sizeof(elf::file_header);
    header.shentsize = sizeof(elf::section_header);
    header.shnum = 4;
    // The index of .shstrtab, which must match the order in which the section headers are
    // appended.
    header.shstrndx = 3;

    std::vector<uint8_t> out;
    append(out, header);
    out.insert(out.end(), payload.begin(), payload.end());
    out.insert(out.end(), section_names.begin(), section_names.end());
    // Zero padding up to table_offset, so that the first header appended lands where shoff says.
    out.resize(table_offset, 0);

    elf::section_header null_section{};
    // Byte-aligned, so that the payload starts exactly where the script puts it.
    elf::section_header payload_section{
        name_payload, elf::section_progbits, elf::section_flag_alloc, 0, payload_offset, payload.size(), 0, 0, 1, 0};
    // An empty section occupies no bytes, so it can share its offset with the names.
    elf::section_header note_section{name_note_stack, elf::section_progbits, 0, 0, names_offset, 0, 0, 0, 1, 0};
    elf::section_header names_section{
        name_shstrtab, elf::section_strtab, 0, 0, names_offset, section_names.size(), 0, 0, 1, 0};
    append(out, null_section);
    append(out, payload_section);
    append(out, note_section);
    append(out, names_section);
    return out;
}

} // namespace mkbootimage
