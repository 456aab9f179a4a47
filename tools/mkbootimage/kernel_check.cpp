/*
 * Checks an ELF kernel against the rules the extraction relies on, and stops at the first broken
 * rule by throwing a build_error that names the offending value or segment. check_kernel parses
 * the bytes, tests the file header, then turns each PT_LOAD header into a load_segment whose
 * positions are offsets from T. With the segments gathered in table order, it compares them
 * pairwise, because the moves happen in that order. The resulting kernel_facts then feeds
 * check_destinations_below_copy, which needs an extract_offset as well.
 */
#include "tools/mkbootimage/kernel_check.h"

#include <algorithm>
#include <string>

#include "image/layout_constants.h"
#include "tools/mkbootimage/build_error.h"
#include "tools/mkbootimage/elf_file.h"

namespace mkbootimage {

namespace {

std::string range(uint64_t start, uint64_t length) { return "[" + hex(start) + ", " + hex(start + length) + ")"; }

load_segment check_segment(const elf::program_header &header, unsigned index, uint64_t file_size)
{
    // The size is compared with the room left after the offset, since offset + filesz could wrap.
    // In a file of 0x1000 bytes, offset 0x800 with filesz 0x900 is refused because only 0x800
    // bytes remain. The first test keeps the subtraction from going below zero.
    if (header.offset > file_size || header.filesz > file_size - header.offset)
        throw build_error(kernel_segment_name(index) + ": its file bytes " + range(header.offset, header.filesz) +
                          " lie outside the file of " + std::to_string(file_size) + " bytes");
    if (header.paddr < MIN_LOAD_ADDRESS)
        throw build_error(kernel_segment_name(index) + ": p_paddr " + hex(header.paddr) + " is below " +
                          hex(MIN_LOAD_ADDRESS));
    // The test above keeps this from wrapping. A p_paddr of 0x1200000 gives destination 0x200000.
    uint64_t destination = header.paddr - MIN_LOAD_ADDRESS;
    // An ascending copy is only right when the destination is not above the source.
    if (destination > header.offset)
        throw build_error(kernel_segment_name(index) + " moves upward: its destination T + " + hex(destination) +
                          " lies above its source T + " + hex(header.offset));
    // A p_memsz smaller than p_filesz is tolerated: the segment then counts as large as its file
    // bytes.
    uint64_t memory_size = std::max(header.memsz, header.filesz);
    if (memory_size > UINT64_MAX - header.paddr)
        throw build_error(kernel_segment_name(index) + ": p_paddr + p_memsz overflows");
    return {index, header.offset, destination, header.filesz, header.paddr + memory_size - MIN_LOAD_ADDRESS};
}

// Tells whether two half-open ranges share a byte, so ranges that merely touch do not overlap and
// an empty range overlaps nothing. The sums cannot wrap for segments that passed check_segment: a
// source range ends within the file, and a destination is never above its source.
bool overlap(uint64_t start_a, uint64_t length_a, uint64_t start_b, uint64_t length_b)
{
    return length_a != 0 && length_b != 0 && start_a < start_b + length_b && start_b < start_a + length_a;
}

} // namespace

std::string kernel_segment_name(unsigned index)
{
    return "the kernel's PT_LOAD segment at program header " + std::to_string(index);
}

kernel_facts check_kernel(std::span<const uint8_t> bytes)
{
    elf_file file(bytes, "the kernel");
    const auto &header = file.header();
    if (header.type != elf::type_executable)
        throw build_error("the kernel is not an executable ELF file (e_type " + std::to_string(header.type) +
                          ", want ET_EXEC 2)");
    // Control goes to T, where the segment linked at 0x1000000 lands; e_entry is never read.
    if (header.entry != MIN_LOAD_ADDRESS)
        throw build_error("the kernel's e_entry " + hex(header.entry) + " is not " + hex(MIN_LOAD_ADDRESS));
    // The extraction copies the table into one allocation of its 64 KiB heap.
    uint64_t table_bytes = uint64_t{header.phnum} * sizeof(elf::program_header);
    // A table that would fill the heap exactly is refused too. With 56-byte entries, 1170 of them
    // (65520 bytes) pass and 1171 (65576 bytes) do not.
    if (table_bytes >= EXTRACTION_HEAP_SIZE)
        throw build_error("the kernel's program header table (" + std::to_string(header.phnum) +
                          " entries) does not fit the extraction's 64 KiB heap");

    kernel_facts facts{bytes.size(), 0, 0, {}};
    auto headers = file.program_headers();
    // The index recorded is the position in the whole program header table, counting entries of
    // other types, so messages point at the real header.
    for (unsigned i = 0; i < headers.size(); ++i)
        if (headers[i].type == elf::segment_load)
            facts.segments.push_back(check_segment(headers[i], i, bytes.size()));
    if (facts.segments.empty())
        throw build_error("the kernel has no PT_LOAD segment");

    // Each move must leave the sources of the later moves intact, and no
    // later move may undo it.
    for (size_t i = 0; i < facts.segments.size(); ++i) {
        const auto &moved = facts.segments[i];
        // Only later segments matter. Overwriting the source of an earlier segment does no harm,
        // as its bytes have already been moved.
        for (size_t j = i + 1; j < facts.segments.size(); ++j) {
            const auto &later = facts.segments[j];
            if (overlap(moved.destination, moved.file_size, later.source, later.file_size))
                throw build_error(kernel_segment_name(moved.index) + ": its destination T + " +
                                  range(moved.destination, moved.file_size) +
                                  " overlaps the source of the later segment at program header " +
                                  std::to_string(later.index));
            if (overlap(moved.destination, moved.file_size, later.destination, later.file_size))
                throw build_error(kernel_segment_name(moved.index) + ": its destination T + " +
                                  range(moved.destination, moved.file_size) +
                                  " overlaps the destination of the later segment at program header " +
                                  std::to_string(later.index));
        }
        // The two ends differ when a segment has memory beyond its file bytes: destination
        // 0x200000 with p_filesz 0x1000 and p_memsz 0x3000 ends at 0x201000 as moved and at
        // 0x203000 in memory. The maxima are needed because table order need not be address order.
        facts.destination_end = std::max(facts.destination_end, moved.destination + moved.file_size);
        facts.memory_end = std::max(facts.memory_end, moved.memory_end);
    }
    return facts;
}

void check_destinations_below_copy(const kernel_facts &kernel, uint64_t extract_offset)
{
    // Only the moved file bytes are compared, not memory_end. A segment that ends exactly at
    // extract_offset passes, since its end is exclusive.
    for (const auto &segment : kernel.segments)
        if (segment.destination + segment.file_size > extract_offset)
            throw build_error(kernel_segment_name(segment.index) + " runs into the copy: it ends at T + " +
                              hex(segment.destination + segment.file_size) + ", above the copy's start at T + " +
                              hex(extract_offset));
}

} // namespace mkbootimage
