/*
 * Builds test inputs in memory: gzip members wrapped around a raw deflate stream, ELF64 files, and
 * filler data to put in them. gzip_member compresses through raw_deflate and writes the header and
 * trailer itself, which lets a test leave the trailer out or spoil it. The builders keep no state
 * between calls, and a zlib failure is thrown as a runtime_error.
 */
#include "tests/host/extract/payload_builders.h"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

#include "extract/elf64.h"

bytes raw_deflate(const bytes &data, int level)
{
    z_stream stream{};
    // Negative window bits ask zlib for bare deflate data with no header or trailer of its own; 15
    // stands for the 32 KiB window.
    if (deflateInit2(&stream, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    // deflateBound gives the worst-case size for this stream's settings, so one deflate call with
    // Z_FINISH can reach the end. It needs the initialised stream.
    bytes out(deflateBound(&stream, data.size()));
    stream.next_in = const_cast<Bytef *>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        throw std::runtime_error("deflate");
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

namespace {
void put32(bytes &out, uint32_t value)
{
    // Lowest byte first, as gzip stores its numbers: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}
} // namespace

bytes gzip_member(const bytes &data, const gzip_options &options)
{
    // RFC 1952 s2.3: ID1 ID2 CM FLG MTIME(4) XFL OS
    bytes out = {0x1f, 0x8b, 8, uint8_t(options.name.empty() ? 0 : 0x08), 0, 0, 0, 0, 2, 3};
    // Must agree with the flag byte above: a reader that sees 0x08 skips bytes up to the NUL
    // before it looks for deflate data.
    if (!options.name.empty()) {
        for (char c : options.name)
            out.push_back(uint8_t(c));
        out.push_back(0);
    }
    bytes deflated = raw_deflate(data);
    out.insert(out.end(), deflated.begin(), deflated.end());
    if (options.trailer) {
        uint32_t crc = uint32_t(crc32(0, data.data(), uInt(data.size())));
        // Inverting the CRC and adding one to the length makes both fields wrong for any data.
        put32(out, options.wrong_trailer ? ~crc : crc);
        put32(out, uint32_t(data.size()) + (options.wrong_trailer ? 1 : 0));
    }
    return out;
}

bytes elf_file(const std::vector<elf_segment> &segments, size_t size, uint8_t filler)
{
    // The size must cover the ELF header, the program headers and each segment's contents, as the
    // copies below do not grow the file. Three segments need 64 + 3 * 56 = 232 bytes before their
    // contents.
    bytes file(size, filler);
    elf64_header header{};
    std::memcpy(header.e_ident, elf_magic, 4);
    header.e_ident[4] = 2; // ELFCLASS64
    header.e_ident[5] = 1; // ELFDATA2LSB
    header.e_ident[6] = 1;
    header.e_type = 2;     // ET_EXEC
    header.e_machine = 62; // EM_X86_64
    header.e_version = 1;
    header.e_entry = 0x1000000;
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(elf64_program_header);
    header.e_phnum = uint16_t(segments.size());
    std::memcpy(file.data(), &header, sizeof header);
    for (size_t i = 0; i < segments.size(); ++i) {
        const elf_segment &segment = segments[i];
        elf64_program_header entry{};
        entry.p_type = segment.type;
        entry.p_offset = segment.offset;
        entry.p_vaddr = segment.paddr;
        entry.p_paddr = segment.paddr;
        entry.p_filesz = segment.contents.size();
        entry.p_memsz = segment.memsz;
        entry.p_align = 0x1000;
        std::memcpy(file.data() + sizeof header + i * sizeof entry, &entry, sizeof entry);
        // Contents go in after their own header entry, at the file offset; paddr is only recorded.
        std::memcpy(file.data() + segment.offset, segment.contents.data(), segment.contents.size());
    }
    return file;
}

bytes mixed_content(size_t size, uint32_t seed)
{
    static const char *const words[] = {"kernel ", "page ", "table ", "mov %rax, ", "0x1000000 ", "boot ",
                                        "\n\t", "struct ", "return 0;", "{ }"};
    bytes out;
    out.reserve(size);
    uint32_t state = seed;
    auto next = [&state] {
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    while (out.size() < size) {
        uint32_t kind = next() % 4;
        // A run is 256 to 8447 bytes of a single kind. About one in four is noise, the others are
        // words.
        size_t run = 256 + next() % 8192;
        for (size_t i = 0; i < run && out.size() < size; ) {
            if (kind == 0) { // noise
                out.push_back(uint8_t(next()));
                ++i;
            } else {
                const char *word = words[next() % 10];
                // The size is tested for each character, so the last word is cut and the result
                // has exactly `size` bytes.
                for (; *word && out.size() < size; ++word, ++i)
                    out.push_back(uint8_t(*word));
            }
        }
    }
    return out;
}

bytes pattern(size_t size, uint8_t seed)
{
    bytes out(size);
    // Steps of 7 alone would repeat every 256 bytes, so i >> 8 shifts each further block by one:
    // seed 0xa1 gives 0xa1 at 0, 0xa8 at 1 and 0xa2 at 256.
    for (size_t i = 0; i < size; ++i)
        out[i] = uint8_t(seed + i * 7 + (i >> 8));
    return out;
}
