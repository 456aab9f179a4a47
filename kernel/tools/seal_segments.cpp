// seal_segments IN.elf OUT.elf
//
// Writes the kernel's table of segment checksums: for every PT_LOAD segment
// its place relative to 0x1000000, its file size and the CRC-32 of its file
// bytes, leaving out the bytes of the .scratch section (the table is its
// first object). The kernel checks its placed segments against it.
#include <elf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/layout_constants.h"
#include "kernel/segment_table.h"

namespace {

// Ends the process with status 1. Being noreturn, it lets find_section finish without a return
// value when no section matches.
[[noreturn]] void fail(const std::string &message)
{
    std::fprintf(stderr, "seal_segments: %s\n", message.c_str());
    std::exit(1);
}

// Copies the object out with memcpy because an ELF offset need not be aligned for T; an object
// running past the file's end stops the program.
template <typename T>
T read_at(const std::vector<uint8_t> &file, uint64_t offset)
{
    if (offset + sizeof(T) > file.size())
        fail("truncated ELF file");
    T value;
    std::memcpy(&value, file.data() + offset, sizeof value);
    return value;
}

const Elf64_Shdr find_section(const std::vector<uint8_t> &file, const Elf64_Ehdr &header, const char *name)
{
    // The section that e_shstrndx selects holds the names; each sh_name is an offset into it.
    const auto names = read_at<Elf64_Shdr>(file, header.e_shoff + uint64_t(header.e_shstrndx) * sizeof(Elf64_Shdr));
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        const auto section = read_at<Elf64_Shdr>(file, header.e_shoff + uint64_t(i) * sizeof(Elf64_Shdr));
        const uint64_t name_offset = names.sh_offset + section.sh_name;
        if (name_offset < file.size() &&
            std::strcmp(reinterpret_cast<const char *>(file.data() + name_offset), name) == 0)
            return section;
    }
    fail(std::string("no section ") + name);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        fail("usage: seal_segments IN.elf OUT.elf");
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
        fail(std::string("cannot read ") + argv[1]);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    // The header is read before its magic is tested, so a file under 64 bytes is reported as
    // truncated, not as a non-ELF file.
    const auto header = read_at<Elf64_Ehdr>(file, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        fail("not an ELF64 file");
    const Elf64_Shdr scratch = find_section(file, header, ".scratch");
    // A NOBITS section occupies no file bytes, so there would be nowhere to store the table.
    if (scratch.sh_type != SHT_PROGBITS || scratch.sh_size < sizeof(segment_table))
        fail(".scratch must hold file bytes, the table first");

    // The braces matter: count is incremented below without being set first.
    segment_table table{};
    table.magic = SEGMENT_TABLE_MAGIC;
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        const auto segment = read_at<Elf64_Phdr>(file, header.e_phoff + uint64_t(i) * sizeof(Elf64_Phdr));
        if (segment.p_type != PT_LOAD)
            continue;
        // Tested before the slot is taken, so exactly SEGMENT_TABLE_CAPACITY segments still fit.
        // Other segment types use no slot, so a record's index can differ from its program
        // header's.
        if (table.count == SEGMENT_TABLE_CAPACITY)
            fail("more PT_LOAD segments than the table holds");
        // The lower bound keeps the unsigned subtraction for record.offset from wrapping:
        // 0x1200000 gives 0x200000.
        if (segment.p_paddr < MIN_LOAD_ADDRESS || segment.p_offset + segment.p_filesz > file.size())
            fail("a PT_LOAD segment below 0x1000000 or beyond the file");
        // Signed, since .scratch may start before this segment: with .scratch at 0x5000, a segment
        // at 0x4000 gets 0x1000 and one at 0x6000 gets -0x1000.
        const int64_t skip_begin = int64_t(scratch.sh_offset) - int64_t(segment.p_offset);
        segment_record &record = table.records[table.count++];
        record.offset = segment.p_paddr - MIN_LOAD_ADDRESS;
        record.size = segment.p_filesz;
        record.crc = segment_checksum(file.data() + segment.p_offset, segment.p_filesz, skip_begin,
                                      skip_begin + int64_t(scratch.sh_size));
    }
    // Done after all checksums are taken; the bytes changed here belong to .scratch, which the
    // checksums leave out.
    std::memcpy(file.data() + scratch.sh_offset, &table, sizeof table);

    // The output takes its final name only after a complete write, so a failed write leaves an
    // existing OUT.elf as it was. Closing first flushes the stream, so the test below also sees
    // late write errors.
    const std::string temporary = std::string(argv[2]) + ".tmp";
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));
    out.close();
    if (!out || std::rename(temporary.c_str(), argv[2]) != 0)
        fail(std::string("cannot write ") + argv[2]);
    return 0;
}
