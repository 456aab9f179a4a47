/*
 * Builds a repeatable ELF64 file in memory: it fills page-aligned regions with bytes of differing
 * compressibility, then writes the ELF header and three program headers over the empty first page.
 * One xorshift generator is passed through the fillers in turn, so the same size gives the same
 * bytes, and changing the order or number of draws in one filler changes the regions after it.
 */
#include "tools/bench_payload/mixed_elf.h"

#include <cstring>
#include <string_view>

namespace bench_payload {

namespace {

// The state must start non-zero, because shifts and xors of zero give zero for ever. The fixed
// start is what makes the output repeatable.
struct xorshift {
    uint64_t state = 0x9e3779b97f4a7c15;
    uint64_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    }
};

// Stores the lowest byte first, as a little-endian ELF file needs: value 62 in 2 bytes becomes
// 0x3e, 0x00. There is no range check, so offset + bytes must lie within the file.
void put(std::vector<uint8_t> &file, uint64_t offset, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Rounds down to a 4 KiB page: 0x12345 becomes 0x12000.
uint64_t page(uint64_t value) { return value & ~uint64_t{0xfff}; }

// Region fillers, each over [start, end).
void fill_code(std::vector<uint8_t> &file, uint64_t start, uint64_t end, xorshift &random) {
    static constexpr uint8_t common[] = {0x48, 0x89, 0x8b, 0xe8, 0x0f, 0x85, 0x84, 0xc3, 0x00, 0xff, 0x45, 0x31,
                                         0xc0, 0x74, 0x75, 0x83, 0x41, 0x4c, 0x24, 0x08, 0x10, 0xeb, 0x90, 0x5d};
    for (uint64_t i = start; i < end; ++i) {
        uint64_t r = random.next();
        // One draw serves three uses: its low 8 bits pick the table in 200 of 256 cases, about
        // 78%, the bits from 8 up index the table, and bits 16 to 23 give the byte otherwise. The
        // skew towards few values is what leaves something to compress.
        file[i] = (r & 0xff) < 200 ? common[(r >> 8) % sizeof common] : static_cast<uint8_t>(r >> 16);
    }
}

void fill_random(std::vector<uint8_t> &file, uint64_t start, uint64_t end, xorshift &random) {
    for (uint64_t i = start; i < end; ++i)
        file[i] = static_cast<uint8_t>(random.next() >> 24);
}

void fill_text(std::vector<uint8_t> &file, uint64_t start, uint64_t end, xorshift &random) {
    static constexpr std::string_view words[] = {
        "device",  "memory", "failed", "driver", "interrupt", "page",   "table", "mapping", "kernel",
        "module",  "buffer", "queue",  "timer",  "clock",     "cpu",    "node",  "error",   "warning",
        "invalid", "init",   "probe",  "reset",  "register",  "irq",    "dma",   "write",   "read",
        "%s: ",    "%d\n",   "0x%lx",  "(null)", "unable to", "cannot", "for",   "the",     "of"};
    uint64_t i = start;
    while (i < end) {
        std::string_view word = words[random.next() % std::size(words)];
        for (char c : word) {
            // The last word is cut off at the region's end so that it does not run into the next
            // region.
            if (i == end)
                break;
            file[i++] = static_cast<uint8_t>(c);
        }
        // One separator in eight on average is a zero byte, the others are spaces, so the text
        // falls into C strings of several words.
        if (i < end)
            file[i++] = (random.next() & 7) == 0 ? 0 : ' ';
    }
}

void fill_tables(std::vector<uint8_t> &file, uint64_t start, uint64_t end, xorshift &random) {
    uint32_t value = 0;
    // Each entry is the previous one plus 0 to 63, so neighbours share their high bytes as in a
    // sorted table.
    for (uint64_t i = start; i + 4 <= end; i += 4) {
        value += static_cast<uint32_t>(random.next() % 64);
        put(file, i, value, 4);
    }
}

} // namespace

std::vector<uint8_t> make_mixed_elf(uint64_t size) {
    // The 64 KiB minimum keeps every region non-empty after rounding. At 0x10000 the regions start
    // at 0x1000, 0x4000, 0x5000, 0x6000, 0x8000 and 0xc000.
    size = page(size < 0x10000 ? 0x10000 : size);
    std::vector<uint8_t> file(size, 0);
    xorshift random;

    // Regions, page-aligned, in the proportions of a kernel image: loaded
    // code, compressed data, strings and tables, then what is not loaded
    // (symbols and debug data, sparse and very compressible) to the end.
    uint64_t code = 0x1000, data = page(size * 30 / 100), text = page(size * 33 / 100),
             tables = page(size * 43 / 100), symbols = page(size * 55 / 100), zeros = page(size * 75 / 100);
    fill_code(file, code, data, random);
    fill_random(file, data, text, random);
    fill_text(file, text, tables, random);
    fill_tables(file, tables, symbols, random);
    fill_text(file, symbols, zeros, random);
    // Puts one random byte at the start of each page and leaves the rest zero.
    for (uint64_t i = zeros; i < size; i += 0x1000)
        file[i] = static_cast<uint8_t>(random.next());

    // ELF64 header (System V gABI ch4).
    const uint8_t ident[16] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::memcpy(file.data(), ident, sizeof ident);
    put(file, 0x10, 2, 2);         // ET_EXEC
    put(file, 0x12, 62, 2);        // EM_X86_64
    put(file, 0x14, 1, 4);         // EV_CURRENT
    put(file, 0x18, 0x1000000, 8); // e_entry
    put(file, 0x20, 64, 8);        // e_phoff
    put(file, 0x34, 64, 2);        // e_ehsize
    put(file, 0x36, 56, 2);        // e_phentsize
    put(file, 0x38, 3, 2);         // e_phnum

    // Program headers: code and random data at 0x1000000 (moved down by a
    // page), text and tables after them with 1 MiB of zero-initialised
    // memory, and a note inside the text.
    struct segment {
        uint32_t type, flags;
        uint64_t offset, paddr, filesz, memsz;
    };
    // Two loadable segments, read-execute and read-write, and a read-only note. The second begins
    // where the first ends in memory: with code at 0x1000 and text at 0x5000, it lies at
    // 0x1004000.
    const segment segments[3] = {
        {1, 5, code, 0x1000000, text - code, text - code},
        {1, 6, text, 0x1000000 + text - code, symbols - text, symbols - text + 0x100000},
        {4, 4, text, 0, 0x100, 0x100},
    };
    for (int i = 0; i < 3; ++i) {
        // The table follows the 64-byte ELF header directly, as e_phoff says. Its three 56-byte
        // entries end at byte 232, well before the code at 0x1000.
        uint64_t at = 64 + 56 * i;
        put(file, at, segments[i].type, 4);
        put(file, at + 4, segments[i].flags, 4);
        put(file, at + 8, segments[i].offset, 8);
        // The same address is written as virtual and as physical address.
        put(file, at + 16, segments[i].paddr, 8);
        put(file, at + 24, segments[i].paddr, 8);
        put(file, at + 32, segments[i].filesz, 8);
        put(file, at + 40, segments[i].memsz, 8);
        put(file, at + 48, 0x1000, 8);
    }
    return file;
}

} // namespace bench_payload
