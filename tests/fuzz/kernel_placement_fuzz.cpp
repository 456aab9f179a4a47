// The builder's kernel checks against what the extraction then does with a
// kernel they accept. Whatever check_kernel accepts must place correctly:
// decompress_kernel, inflating the kernel (gzip'd by Debian's zlib) and
// moving its segments in place with ascending copies in table order, must
// leave exactly what copying every segment from an untouched copy of the
// file would leave. And a kernel that breaks none of the rules (ELF64
// x86-64 executable entered at 0x1000000, a program header table that fits
// the file and the 64 KiB heap, PT_LOAD segments inside the file that move
// down, overlap no later source or destination, and whose extent does not
// wrap) must be accepted.
//
// Input: a mode byte; then either the kernel file itself, or a description
// of one (file size, header faults, segments) and the bytes of its contents.
#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <sys/mman.h>
#include <vector>

#include "extract/extraction.h"
#include "image/layout_constants.h"
#include "lib/freestanding.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/host/extract/fakes/host_machine.h"
#include "tests/host/fakes/fake_physical_memory.h"
#include "tools/fixtures/payloads.h"
#include "tools/mkbootimage/build_error.h"
#include "tools/mkbootimage/kernel_check.h"

namespace elf = mkbootimage::elf;

namespace {

constexpr uint64_t largest_file = 0x10040;
constexpr uint64_t target_alignment = 0x200000;

// --- the kernel -------------------------------------------------------------

std::vector<uint8_t> described_kernel(fuzz_input &in, uint8_t mode)
{
    const uint64_t file_size = 64 + in.u16();
    elf::file_header header{};
    std::memcpy(header.ident, elf::magic, 4);
    header.ident[elf::ident_class] = elf::class_64;
    header.ident[elf::ident_data] = elf::data_little_endian;
    header.ident[elf::ident_version] = elf::version_current;
    header.type = mode & 0x01 ? in.u16() : elf::type_executable;
    header.machine = elf::machine_x86_64;
    header.version = 1;
    header.entry = mode & 0x02 ? MIN_LOAD_ADDRESS + in.u16() : MIN_LOAD_ADDRESS;
    header.phoff = mode & 0x04 ? in.u16() : sizeof header;
    header.phentsize = mode & 0x08 ? in.u16() : sizeof(elf::program_header);
    header.phnum = in.byte() % 7;
    header.ehsize = sizeof header;

    std::vector<elf::program_header> segments(header.phnum);
    for (elf::program_header &segment : segments) {
        const uint8_t shape = in.byte();
        segment.type = (shape & 7) == 7 ? 4 /* PT_NOTE */ : elf::segment_load;
        segment.offset = in.u16() % file_size;
        segment.filesz = in.u16() % (file_size + 16);
        // Mostly down by some amount; now and then up, or far off.
        const uint64_t down = in.u16();
        uint64_t destination =
            shape & 0x08 ? segment.offset + in.byte() : segment.offset - std::min(down, segment.offset);
        segment.paddr = shape & 0x10 ? in.u64() : MIN_LOAD_ADDRESS + destination;
        segment.vaddr = segment.paddr;
        segment.memsz = shape & 0x20 ? in.u64() : segment.filesz + in.byte();
        segment.align = 0x1000;
    }

    // Contents first, headers over them: what a segment carries is the
    // input's rest, repeated.
    std::vector<uint8_t> file(file_size);
    const std::vector<uint8_t> contents = in.rest();
    for (uint64_t i = 0; i < file_size; ++i)
        file[i] = contents.empty() ? uint8_t(i * 7) : contents[i % contents.size()] ^ uint8_t(i / contents.size());
    std::memcpy(file.data(), &header, sizeof header);
    for (size_t i = 0; i < segments.size(); ++i) {
        const uint64_t at = header.phoff + i * sizeof(elf::program_header);
        if (at <= file_size && sizeof(elf::program_header) <= file_size - at)
            std::memcpy(file.data() + at, &segments[i], sizeof segments[i]);
    }
    return file;
}

// --- the rules, stated once more ---------------------------------------------

struct segment_view {
    uint64_t source, destination, size;
};

bool overlap(uint64_t a, uint64_t a_size, uint64_t b, uint64_t b_size)
{
    return a_size != 0 && b_size != 0 && a < b + b_size && b < a + a_size;
}

// The PT_LOAD segments when the kernel breaks no rule, else none.
std::optional<std::vector<segment_view>> rule_abiding(const std::vector<uint8_t> &file)
{
    if (file.size() < sizeof(elf::file_header) || std::memcmp(file.data(), elf::magic, 4) != 0)
        return std::nullopt;
    elf::file_header header;
    std::memcpy(&header, file.data(), sizeof header);
    if (header.ident[elf::ident_class] != elf::class_64 || header.ident[elf::ident_data] != elf::data_little_endian ||
        header.machine != elf::machine_x86_64 || header.type != elf::type_executable ||
        header.entry != MIN_LOAD_ADDRESS || header.phnum == 0 || header.phentsize != sizeof(elf::program_header) ||
        uint64_t(header.phnum) * sizeof(elf::program_header) >= EXTRACTION_HEAP_SIZE || header.phoff > file.size() ||
        uint64_t(header.phnum) * sizeof(elf::program_header) > file.size() - header.phoff)
        return std::nullopt;
    std::vector<segment_view> loads;
    for (unsigned i = 0; i < header.phnum; ++i) {
        elf::program_header segment;
        std::memcpy(&segment, file.data() + header.phoff + i * sizeof segment, sizeof segment);
        if (segment.type != elf::segment_load)
            continue;
        if (segment.offset > file.size() || segment.filesz > file.size() - segment.offset ||
            segment.paddr < MIN_LOAD_ADDRESS || segment.paddr - MIN_LOAD_ADDRESS > segment.offset ||
            std::max(segment.memsz, segment.filesz) > ~uint64_t(0) - segment.paddr)
            return std::nullopt;
        loads.push_back({segment.offset, segment.paddr - MIN_LOAD_ADDRESS, segment.filesz});
    }
    if (loads.empty())
        return std::nullopt;
    for (size_t i = 0; i < loads.size(); ++i)
        for (size_t j = i + 1; j < loads.size(); ++j)
            if (overlap(loads[i].destination, loads[i].size, loads[j].source, loads[j].size) ||
                overlap(loads[i].destination, loads[i].size, loads[j].destination, loads[j].size))
                return std::nullopt;
    return loads;
}

// --- the extraction -------------------------------------------------------------

// The kernel gzip'd by Debian's zlib, at its fastest level: the member's
// shape is not under test here.
std::vector<uint8_t> gzip_kernel(const std::vector<uint8_t> &file)
{
    try {
        return fixtures::gzip_member(file, {.level = 1});
    } catch (const std::runtime_error &) {
        fuzz_finding(__FILE__, __LINE__, "the reference zlib does not compress");
    }
}

// T and the heap low in the address space, as decompress_kernel demands.
uint8_t *target_memory()
{
    static uint8_t *memory = [] {
        for (uint64_t address = 0x40000000; address < 0x100000000000; address <<= 1) {
            void *p = mmap(reinterpret_cast<void *>(address), 2 * target_alignment, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
            if (p == reinterpret_cast<void *>(address))
                return static_cast<uint8_t *>(p);
            if (p != MAP_FAILED)
                munmap(p, 2 * target_alignment);
        }
        fuzz_finding(__FILE__, __LINE__, "no memory low in the address space for T");
    }();
    return memory;
}

void place_with_the_extraction(const std::vector<uint8_t> &file)
{
    uint8_t *target = target_memory();
    uint8_t *heap = target + target_alignment;
    std::memset(target, 0xcc, file.size());
    heap_start = heap_end = heap_next_free = nullptr;
    heap_alloc_count = 0;
    screen_memory = nullptr;
    screen_cols = screen_rows = 0;
    freestanding::serial_console_port = 0;
    fake_memory.reset();
    boot_parameter_block block{};

    const std::vector<uint8_t> member = gzip_kernel(file);
    try {
        FUZZ_CHECK(decompress_kernel(&block, heap, member.data(), int64_t(member.size()), target, file.size()) ==
                       reinterpret_cast<uint64_t>(target),
                   "decompress_kernel returned another address than T");
    } catch (const processor_halted &) {
        fuzz_finding(__FILE__, __LINE__, "the extraction stopped on a kernel the builder accepts");
    }
    FUZZ_CHECK(heap_alloc_count == 0, "heap allocations left after the placement");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    const uint8_t mode = in.byte();
    std::vector<uint8_t> file = mode & 0x80 ? in.rest() : described_kernel(in, mode);
    if (file.size() > largest_file)
        return -1;

    std::optional<mkbootimage::kernel_facts> facts;
    try {
        facts = mkbootimage::check_kernel(file);
    } catch (const mkbootimage::build_error &) {
    }
    const auto loads = rule_abiding(file);
    FUZZ_CHECK(facts.has_value() || !loads.has_value(), "the builder refuses a kernel that breaks no rule");
    if (!facts)
        return 0;

    // The segments the builder reports are the file's, in table order.
    FUZZ_CHECK(loads.has_value(), "the builder accepts a kernel that breaks a rule");
    FUZZ_CHECK(facts->segments.size() == loads->size(), "the builder's segment count");
    uint64_t destination_end = 0;
    for (size_t i = 0; i < loads->size(); ++i) {
        const auto &reported = facts->segments[i];
        const auto &expected = (*loads)[i];
        FUZZ_CHECK(reported.source == expected.source && reported.destination == expected.destination &&
                       reported.file_size == expected.size,
                   "segment " + std::to_string(i) + " as the builder reports it");
        destination_end = std::max(destination_end, expected.destination + expected.size);
    }
    FUZZ_CHECK(facts->destination_end == destination_end, "destination_end");
    FUZZ_CHECK(facts->file_size == file.size(), "file_size");

    // What the machine will hold: every segment copied from the untouched file.
    std::vector<uint8_t> expected(file);
    for (const segment_view &segment : *loads)
        std::memcpy(expected.data() + segment.destination, file.data() + segment.source, segment.size);
    place_with_the_extraction(file);
    FUZZ_CHECK(std::memcmp(target_memory(), expected.data(), file.size()) == 0,
               "the in-place moves leave other bytes than copies from the file would");
    return 0;
}
