// The extraction's payload inflation (its gzip header handling and its use
// of the stage's own zlib, into one flat buffer, with memory from the 64 KiB
// heap) against Debian's zlib inflating the same deflate data into a buffer
// of the same room: the same bytes on success, and otherwise the fatal
// message that the reference's outcome calls for.
//
// Input: a mode byte, a 16-bit room, then the gzip member. The mode may put
// a gzip header (with or without FNAME) in front of the rest, and may size
// the room around the reference's inflated size, so that the edges of a
// full output are reached often.
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "extract/extraction.h"
#include "extract/payload_inflate.h"
#include "lib/freestanding.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/host/extract/fakes/host_machine.h"
#include "tests/host/fakes/fake_port_io.h"

namespace {

constexpr uint16_t serial_port = 0x3f8;
constexpr size_t largest_room = 4 << 20;
constexpr uint8_t untouched = 0xa5;

struct expectation {
    std::string message; // empty: success
    std::vector<uint8_t> output;
};

// RFC 1952 header as the stage reads it: ID, method, FNAME and its name.
// Gives the offset of the deflate data, or a fatal message.
expectation read_header(const std::vector<uint8_t> &member, size_t &deflate_start)
{
    if (member.size() < 10 || member[0] != 0x1f || member[1] != 0x8b || member[2] != 8)
        return {"Not a gzip file", {}};
    deflate_start = 10;
    if (member[3] & 0x08) {
        for (;;) {
            if (deflate_start == member.size())
                return {"header error", {}};
            if (member[deflate_start++] == 0)
                break;
        }
    }
    return {};
}

// Debian's zlib, driven as the stage drives its own: all input and the whole
// room at once, repeated while it answers Z_OK.
expectation reference_inflate(const std::vector<uint8_t> &member, size_t room)
{
    size_t deflate_start = 0;
    expectation header = read_header(member, deflate_start);
    if (!header.message.empty())
        return header;

    static std::vector<uint8_t> scratch(largest_room);
    expectation result;
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK)
        fuzz_finding(__FILE__, __LINE__, "the reference zlib does not start");
    stream.next_in = const_cast<uint8_t *>(member.data() + deflate_start);
    stream.avail_in = uInt(member.size() - deflate_start);
    stream.next_out = room == 0 ? nullptr : scratch.data(); // as an empty vector's
    stream.avail_out = uInt(room);
    for (;;) {
        if (stream.avail_in == 0) {
            result.message = "read error";
            break;
        }
        int status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END)
            break;
        if (status != Z_OK) {
            result.message = "uncompression error";
            break;
        }
    }
    result.output.assign(scratch.data(), scratch.data() + (room - stream.avail_out));
    inflateEnd(&stream);
    return result;
}

std::vector<uint8_t> gzip_header(bool with_name)
{
    std::vector<uint8_t> header = {0x1f, 0x8b, 8, uint8_t(with_name ? 0x08 : 0), 0, 0, 0, 0, 0, 3};
    if (with_name)
        header.insert(header.end(), {'t', 'a', 'r', 'v', 'o', 0});
    return header;
}

alignas(16) uint8_t heap[EXTRACTION_HEAP_SIZE];
boot_parameter_block block; // no text screen: the console is the serial port alone

struct stage_outcome {
    bool halted = false;
    std::string serial;
};

stage_outcome run_stage(const std::vector<uint8_t> &member, std::vector<uint8_t> &output)
{
    heap_start = heap;
    heap_end = heap + sizeof heap;
    heap_next_free = nullptr;
    heap_alloc_count = 0;
    boot_parameter_block_ptr = &block;
    freestanding::serial_console_port = serial_port;
    fake_ports.reset();

    stage_outcome outcome;
    try {
        inflate_payload(member.data(), int64_t(member.size()), output.data(), output.size());
    } catch (const processor_halted &) {
        outcome.halted = true;
    }
    for (const port_access &access : fake_ports.accesses)
        if (access.kind == port_access::write && access.port == serial_port)
            outcome.serial += char(access.value);
    return outcome;
}

std::string framed(const std::string &message) { return "\r\n\r\n" + message + "\r\n\r\n -- System halted"; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz_input in(data, size);
    const uint8_t mode = in.byte();
    const uint16_t room_word = in.u16();
    std::vector<uint8_t> member;
    if (mode & 0x06)
        member = gzip_header(mode & 0x04);
    const std::vector<uint8_t> rest = in.rest();
    member.insert(member.end(), rest.begin(), rest.end());

    size_t room = room_word;
    if (mode & 0x01) {
        // Around the inflated size: from 8 bytes short to 7 beyond.
        const size_t inflated = reference_inflate(member, largest_room).output.size();
        const int delta = int(room_word & 0xf) - 8;
        room = delta < 0 && size_t(-delta) > inflated ? 0 : std::min(inflated + delta, largest_room);
    }
    const expectation expected = reference_inflate(member, room);

    std::vector<uint8_t> output(room, untouched);
    const stage_outcome outcome = run_stage(member, output);

    if (expected.message.empty()) {
        FUZZ_CHECK(!outcome.halted, "the stage stopped where zlib inflates: " + outcome.serial);
        FUZZ_CHECK(outcome.serial.empty(), "the stage printed on success");
        FUZZ_CHECK(std::equal(expected.output.begin(), expected.output.end(), output.begin()),
                   "inflated bytes differ from zlib's");
        for (size_t i = expected.output.size(); i < room; ++i)
            FUZZ_CHECK(output[i] == untouched, "a byte written past the inflated data");
        FUZZ_CHECK(heap_alloc_count == 0, "heap allocations left after the inflation");
    } else {
        FUZZ_CHECK(outcome.halted, "the stage went on where zlib's outcome is: " + expected.message);
        FUZZ_CHECK(outcome.serial == framed(expected.message), "the stage said: " + outcome.serial);
    }
    return 0;
}
