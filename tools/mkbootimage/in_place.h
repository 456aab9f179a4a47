// In-place inflation. The extraction inflates the copy's payload into the
// memory below and over it, with no buffer between (offsets from T):
//
//   0                        extract_offset = copy_base - T
//   | output, ISIZE bytes ....................|
//   v                        v                v
//   [==========================================)
//                            [entries][payload ............][code, data]...
//                                     ^ payload_start
//
// The output's write position must never pass input that the inflater has
// yet to read. The builder measures how far the output runs ahead of the
// input for this very payload, chooses extract_offset from that, and then
// proves the choice by inflating in place exactly as the machine will.
#pragma once

#include <cstdint>
#include <span>

#include "image/layout_constants.h"
#include "tools/mkbootimage/kernel_check.h"

namespace mkbootimage {

// Headroom beyond the measured lead. The measurement already bounds zlib,
// which may read a few bytes ahead into its bit accumulator and give them
// back to read again; the margin covers an inflater that reads further
// ahead. The result is then rounded up to a page.
inline constexpr uint64_t in_place_margin = 256;
inline constexpr uint64_t extract_offset_alignment = 0x1000;

// The largest lead, max(bytes written - bytes read), at any moment while
// the raw deflate data inflate to inflated_size bytes from one start.
// Refuses data that do not inflate to exactly that size.
int64_t measure_output_lead(std::span<const uint8_t> deflate, uint64_t inflated_size);

// extract_offset = round_up(max(lead + margin - (payload_start + 10),
// destination_end), 4096): the deflate data start payload_start + 10 bytes
// into the copy, so the output's write position stays at least the margin
// behind the input's read position, and the moved segments end below the copy.
uint64_t choose_extract_offset(int64_t lead, uint64_t destination_end);

// For payloads taken as given: the whole payload lies above the output, so
// no inflation, however corrupt its input, writes over input it reads.
uint64_t extract_offset_above_output(uint64_t inflated_size);

// copy_base = T + extract_offset carries the copy's page tables, which CR3
// takes only page-aligned: extract_offset is a multiple of 4096.
void check_extract_offset_aligned(uint64_t extract_offset);

// The work area [T, T + run_size) lies below 4 GiB on the 32-bit roads,
// and run_size is a 32-bit header and PE word.
inline constexpr uint64_t max_run_size = (uint64_t{1} << 32) - MIN_LOAD_ADDRESS;

// run_size = extract_offset + image_extent, so extract_offset stays below
// max_run_size. Checked on a given extract_offset before any sum with it,
// which then cannot wrap.
void check_extract_offset_below_4_gib(uint64_t extract_offset);

// The output, [T, T + ISIZE), ends below the end of the copy's payload.
void check_output_below_payload_end(uint64_t extract_offset, uint64_t inflated_size, uint64_t payload_size);

struct in_place_run {
    std::span<const uint8_t> pm_part; // the file's pm_part
    uint64_t payload_end;             // pm_part offset
    uint64_t payload_size;            // the gzip member's length
    uint64_t extract_offset;
    uint64_t run_size;
};

// Lays out [T, T + run_size) as the machine has it when decompress_kernel
// starts, inflates in place with one inflate call (raw deflate, all input
// and all output room at once), moves the segments with ascending copies,
// and refuses unless the kernel and the copy's code come out intact.
void prove_in_place(const in_place_run &run, std::span<const uint8_t> kernel, const kernel_facts &facts);

} // namespace mkbootimage
