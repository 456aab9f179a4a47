/*
 * Works out how far above the start of the output a compressed kernel must lie to be inflated over
 * itself, and proves a given distance by a trial run. The lead that measure_output_lead finds
 * feeds choose_extract_offset, while extract_offset_above_output needs only the inflated size. The
 * check functions refuse unusable offsets. prove_in_place then replays the layout, the inflation
 * and the segment moves in a buffer and compares the outcome with the kernel. Nothing is kept
 * between calls, and a refusal is thrown as build_error.
 */
#include "tools/mkbootimage/in_place.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// The stage's zlib, not the system's: the lead is measured, and the proof
// run, with the inflate and the copy routine that the machine runs.
#include "image/layout_constants.h"
#include "tools/mkbootimage/build_error.h"
#include "tools/mkbootimage/payload.h"
#include "zlib.h"

namespace mkbootimage {

namespace {

// Input is fed this many bytes per inflate call while measuring: the output
// after a call against the input before it bounds the lead at every moment
// within the call, since nothing is written before the input it comes from.
constexpr uint64_t measure_step = 16;

// A multiple stays as it is: with alignment 0x1000, 0x1000 gives 0x1000 and 0x1001 gives 0x2000.
// alignment must not be zero.
uint64_t round_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// zlib built without a C library has no allocator of its own.
voidpf allocate(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
void release(voidpf, voidpf address) { std::free(address); }

// Ties zlib's state to a scope, so that the build_error exceptions thrown while inflating still
// release it.
struct inflater {
    z_stream stream{};
    inflater()
    {
        stream.zalloc = allocate;
        stream.zfree = release;
        // The negative window size tells zlib to expect neither header nor trailer, so callers
        // skip the gzip header themselves.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) // raw deflate, 32 KiB window
            throw build_error("zlib cannot start an inflater");
    }
    ~inflater() { inflateEnd(&stream); }
    std::string message(int code) const
    {
        // zlib sets msg for corrupt data but not for every failure; running out of input, for one,
        // leaves only the code.
        return stream.msg ? std::string(stream.msg) : "zlib code " + std::to_string(code);
    }
};

} // namespace

int64_t measure_output_lead(std::span<const uint8_t> deflate, uint64_t inflated_size)
{
    std::vector<uint8_t> output(inflated_size);
    inflater zlib;
    z_stream &stream = zlib.stream;
    stream.next_out = output.data();
    stream.avail_out = static_cast<uInt>(inflated_size);
    // Starts below any real lead, so the first call always replaces it, even with a negative
    // value.
    int64_t lead = INT64_MIN;
    for (;;) {
        uint64_t before = stream.total_in;
        stream.next_in = deflate.data() + before;
        // The input pointer is set afresh from total_in on each pass, so bytes that a call left
        // unread are offered again. The last piece may be shorter than a step.
        stream.avail_in = static_cast<uInt>(std::min(measure_step, deflate.size() - before));
        int code = inflate(&stream, Z_NO_FLUSH);
        // Pairs the output after the call with the input before it: a call that starts with 32
        // bytes read and ends with 500 written counts as 500 - 32 = 468, whatever it read
        // meanwhile.
        lead = std::max(lead, static_cast<int64_t>(stream.total_out) - static_cast<int64_t>(before));
        if (code == Z_STREAM_END)
            break;
        // This also ends the loop when the data stop early or the output room is used up: inflate
        // can then make no progress and returns Z_BUF_ERROR.
        if (code != Z_OK)
            throw build_error("the payload does not inflate to " + std::to_string(inflated_size) +
                              " bytes: " + zlib.message(code));
    }
    // The stream can end before filling the output, which inflate itself reports as success.
    if (stream.total_out != inflated_size)
        throw build_error("the payload inflates to " + std::to_string(stream.total_out) + " bytes, not " +
                          std::to_string(inflated_size));
    return lead;
}

uint64_t choose_extract_offset(int64_t lead, uint64_t destination_end)
{
    // copy_base + deflate_start is where the deflate data begin, from T.
    constexpr int64_t deflate_start = PM_PAYLOAD_START + gzip_header_size;
    // The input already starts deflate_start bytes into the copy, so that much of the lead is
    // covered. With a lead of 9000 and, say, a deflate_start of 1000, 9000 + 256 - 1000 = 8256 is
    // needed; if destination_end is 5000, the result is 8256 rounded up to 12288.
    int64_t for_input = lead + static_cast<int64_t>(in_place_margin) - deflate_start;
    // The sum is signed because a small lead can make it negative; it then counts as 0 rather than
    // wrapping to a huge unsigned offset.
    uint64_t offset = std::max<uint64_t>(for_input > 0 ? for_input : 0, destination_end);
    return round_up(offset, extract_offset_alignment);
}

uint64_t extract_offset_above_output(uint64_t inflated_size)
{
    return round_up(inflated_size + EXTRACTION_HEAP_SIZE, extract_offset_alignment);
}

void check_extract_offset_aligned(uint64_t extract_offset)
{
    if (extract_offset % extract_offset_alignment != 0)
        throw build_error("extract_offset " + hex(extract_offset) + " is not a multiple of " +
                          hex(extract_offset_alignment) + ": the copy's page tables would not be page-aligned");
}

void check_extract_offset_below_4_gib(uint64_t extract_offset)
{
    if (extract_offset >= max_run_size)
        throw build_error("extract_offset " + hex(extract_offset) +
                          " is too large: the copy at T + extract_offset, "
                          "from T = " +
                          hex(MIN_LOAD_ADDRESS) +
                          ", would reach beyond 4 GiB and run_size beyond its "
                          "32-bit header words");
}

void check_output_below_payload_end(uint64_t extract_offset, uint64_t inflated_size, uint64_t payload_size)
{
    uint64_t payload_end = extract_offset + PM_PAYLOAD_START + payload_size;
    // Equality is refused too: the output has to end strictly below the payload's end.
    if (inflated_size >= payload_end)
        throw build_error("extract_offset " + hex(extract_offset) + " is too small: the output ends at T + " +
                          hex(inflated_size) + ", not below the end of the copy's payload at T + " + hex(payload_end));
}

void prove_in_place(const in_place_run &run, std::span<const uint8_t> kernel, const kernel_facts &facts)
{
    const std::string where = " in place at extract_offset " + hex(run.extract_offset);
    // The first comparison keeps the subtraction in the second from wrapping below zero.
    if (run.extract_offset > run.run_size || run.pm_part.size() > run.run_size - run.extract_offset)
        throw build_error("internal: the copy at T + " + hex(run.extract_offset) + " does not fit run_size " +
                          hex(run.run_size));
    std::vector<uint8_t> memory(run.run_size);
    std::memcpy(memory.data() + run.extract_offset, run.pm_part.data(), run.pm_part.size());

    inflater zlib;
    z_stream &stream = zlib.stream;
    stream.next_in = memory.data() + run.extract_offset + PM_PAYLOAD_START + gzip_header_size;
    // This count includes the gzip trailer after the deflate data; the raw inflater stops at the
    // end of the stream and leaves it unread.
    stream.avail_in = static_cast<uInt>(run.payload_size - gzip_header_size);
    stream.next_out = memory.data();
    stream.avail_out = static_cast<uInt>(kernel.size());
    int code = inflate(&stream, Z_NO_FLUSH);
    if (code != Z_STREAM_END || stream.total_out != kernel.size())
        throw build_error("the payload does not inflate" + where + ": " + zlib.message(code));

    // Compared before the segment moves, which may overwrite parts of the inflated kernel.
    auto mismatch = std::mismatch(kernel.begin(), kernel.end(), memory.begin());
    if (mismatch.first != kernel.end())
        throw build_error("the payload inflated" + where + " differs from the kernel at T + " +
                          hex(mismatch.first - kernel.begin()));
    // The output may overwrite payload bytes already read, but what follows the payload must still
    // match pm_part, since the copy goes on using it.
    auto code_after_payload = run.pm_part.subspan(run.payload_end);
    if (!std::equal(code_after_payload.begin(), code_after_payload.end(),
                    memory.begin() + run.extract_offset + run.payload_end))
        throw build_error("inflating" + where + " overwrites the copy's code after the payload");

    // The moves, as the extraction makes them: ascending byte copies in table order.
    for (const auto &segment : facts.segments)
        for (uint64_t i = 0; i < segment.file_size; ++i)
            memory[segment.destination + i] = memory[segment.source + i];
    // A separate loop, run once all the moves are done, so that a segment overwritten by a later
    // move is caught. It compares with kernel because the source bytes in memory may have been
    // overwritten as well.
    for (const auto &segment : facts.segments)
        if (!std::equal(kernel.begin() + segment.source, kernel.begin() + segment.source + segment.file_size,
                        memory.begin() + segment.destination))
            throw build_error(kernel_segment_name(segment.index) + " is not intact after the segment moves");
}

} // namespace mkbootimage
