// The builder's ELF reader against a reference reader in which every read is
// bounds-checked. For each question the builder asks of a linked pm_part
// (program headers, section headers, section names, a symbol's value):
// where the reference finds the answer inside the file and well formed, the
// reader must give that answer; where the reference needs bytes outside the
// file or a malformed table, the reader must refuse with a build_error. In
// between (a table of type NOBITS, whose bytes the file need not hold, or a
// fault in a table the answer does not need) it may refuse, but an answer it
// gives must be the reference's.
//
// Input: a name length and the name of the symbol looked up, then the file.
#include <optional>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tools/mkbootimage/build_error.h"
#include "tools/mkbootimage/elf_file.h"

namespace elf = mkbootimage::elf;

namespace mkbootimage::elf {
bool operator==(const program_header &a, const program_header &b) { return !std::memcmp(&a, &b, sizeof a); }
bool operator==(const section_header &a, const section_header &b) { return !std::memcmp(&a, &b, sizeof a); }
} // namespace mkbootimage::elf

namespace {

// A question's answer as the reference finds it: the value, or a fault;
// `clean` is false where a table involved is NOBITS or faulty though the
// answer did not need it.
template <typename T>
struct answer {
    std::optional<T> value; // none: a fault the reader must refuse
    bool clean = true;
};

class reference_reader {
public:
    explicit reference_reader(const std::vector<uint8_t> &bytes) : bytes_(bytes) {}

    bool holds(uint64_t offset, uint64_t size) const
    {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }

    template <typename T>
    std::optional<T> record(uint64_t offset) const
    {
        if (!holds(offset, sizeof(T)))
            return std::nullopt;
        T value;
        std::memcpy(&value, bytes_.data() + offset, sizeof value);
        return value;
    }

    bool valid_header() const
    {
        auto header = record<elf::file_header>(0);
        return header && std::memcmp(header->ident, elf::magic, 4) == 0 && header->ident[elf::ident_class] == 2 &&
               header->ident[elf::ident_data] == 1 && header->machine == elf::machine_x86_64;
    }
    elf::file_header header() const { return *record<elf::file_header>(0); }

    std::optional<std::vector<elf::program_header>> program_headers() const
    {
        const auto h = header();
        std::vector<elf::program_header> headers;
        if (h.phnum == 0)
            return headers;
        if (h.phentsize != sizeof(elf::program_header) || !table_inside(h.phoff, h.phnum, sizeof(elf::program_header)))
            return std::nullopt;
        for (uint64_t i = 0; i < h.phnum; ++i)
            headers.push_back(*record<elf::program_header>(h.phoff + i * sizeof(elf::program_header)));
        return headers;
    }

    std::optional<std::vector<elf::section_header>> section_headers() const
    {
        const auto h = header();
        std::vector<elf::section_header> headers;
        if (h.shnum == 0)
            return headers;
        if (h.shentsize != sizeof(elf::section_header) || !table_inside(h.shoff, h.shnum, sizeof(elf::section_header)))
            return std::nullopt;
        for (uint64_t i = 0; i < h.shnum; ++i) {
            headers.push_back(*record<elf::section_header>(h.shoff + i * sizeof(elf::section_header)));
            if (headers.back().type != elf::section_nobits && !holds(headers.back().offset, headers.back().size))
                return std::nullopt;
        }
        return headers;
    }

    // A string of a string table: inside the table and the table inside the file.
    answer<std::string> string_at(const elf::section_header &table, uint32_t offset) const
    {
        answer<std::string> result;
        result.clean = table.type == elf::section_strtab;
        if (offset >= table.size || !holds(table.offset, table.size))
            return result;
        const char *start = reinterpret_cast<const char *>(bytes_.data() + table.offset + offset);
        result.value = std::string(start, strnlen(start, table.size - offset));
        return result;
    }

    answer<std::string> section_name(const std::vector<elf::section_header> &sections,
                                     const elf::section_header &section) const
    {
        if (header().shstrndx >= sections.size())
            return {};
        return string_at(sections[header().shstrndx], section.name);
    }

    // The value, or no value when no defined symbol has the name.
    answer<std::optional<uint64_t>> symbol(const std::vector<elf::section_header> &sections,
                                           const std::string &name) const
    {
        answer<std::optional<uint64_t>> result;
        bool found = false;
        for (const auto &table : sections) {
            if (table.type != elf::section_symtab)
                continue;
            if (table.entsize != sizeof(elf::symbol) || table.link >= sections.size()) {
                if (!found)
                    return {std::nullopt, result.clean};
                result.clean = false;
                continue;
            }
            const auto &strings = sections[table.link];
            if (strings.type != elf::section_strtab || !holds(strings.offset, strings.size))
                result.clean = false;
            for (uint64_t offset = 0; offset + sizeof(elf::symbol) <= table.size; offset += sizeof(elf::symbol)) {
                const auto entry = *record<elf::symbol>(table.offset + offset);
                if (entry.shndx == elf::section_index_undefined)
                    continue;
                const answer<std::string> text = string_at(strings, entry.name);
                if (!text.value) {
                    if (!found)
                        return {std::nullopt, false};
                    result.clean = false;
                    continue;
                }
                if (!found && *text.value == name) {
                    result.value.emplace(entry.value);
                    found = true;
                }
            }
        }
        if (!found)
            result.value.emplace(); // no such symbol
        return result;
    }

private:
    bool table_inside(uint64_t offset, uint64_t count, uint64_t entry_size) const
    {
        return offset <= bytes_.size() && count <= (bytes_.size() - offset) / entry_size;
    }

    const std::vector<uint8_t> &bytes_;
};

// Runs one question of the reader; none when it refuses.
template <typename F>
auto asked(F question) -> std::optional<decltype(question())>
{
    try {
        return question();
    } catch (const mkbootimage::build_error &) {
        return std::nullopt;
    }
}

template <typename T>
void check_answer(const std::optional<T> &given, const answer<T> &expected, const char *what)
{
    if (!expected.value)
        FUZZ_CHECK(!given, std::string(what) + ": an answer where the file does not hold one");
    else if (given)
        FUZZ_CHECK(*given == *expected.value, std::string(what) + ": another answer than the file holds");
    else
        FUZZ_CHECK(!expected.clean, std::string(what) + ": refused though the file is sound");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    const std::vector<uint8_t> name_bytes = in.bytes(in.byte() % 24);
    const std::string looked_up(name_bytes.begin(), name_bytes.end());
    const std::vector<uint8_t> bytes = in.rest(); // a block of exactly the file's size

    const reference_reader reference(bytes);
    std::optional<mkbootimage::elf_file> file;
    try {
        file.emplace(bytes, "the fuzzed file");
    } catch (const mkbootimage::build_error &) {
    }
    FUZZ_CHECK(file.has_value() == reference.valid_header(), "the header's verdict");
    if (!file)
        return 0;

    check_answer(asked([&] { return file->program_headers(); }), {reference.program_headers()}, "program headers");

    const auto sections = reference.section_headers();
    const auto given_sections = asked([&] { return file->section_headers(); });
    check_answer(given_sections, {sections}, "section headers");
    if (!given_sections)
        return 0;

    for (const auto &section : *sections)
        check_answer(asked([&] { return file->section_name(section); }), reference.section_name(*sections, section),
                     "a section name");
    for (const std::string &name : {looked_up, std::string("payload_start")}) {
        check_answer(asked([&] { return file->symbol(name); }), reference.symbol(*sections, name), "a symbol");
    }
    return 0;
}
