// The payload is one gzip member (RFC 1952) whose deflate data zlib inflates
// straight into the output buffer. Of the gzip member only the ID bytes, the
// method, FLG.FNAME and the name are read; the trailer never is.
//
// zlib keeps its state private and takes its memory through the allocation
// hooks below, from the extraction's heap. It allocates its 32 KiB history
// window only when an inflate call returns with output made; the whole
// payload and the whole output room go into the first call, so every
// back-reference of a payload that inflates is resolved in the flat output.
#include "extract/payload_inflate.h"

#include "extract/extraction.h"
#include "lib/freestanding.h"
#include "zlib.h"

namespace {

// RFC 1952 s2.3
constexpr uint8_t gzip_id1 = 0x1f;
constexpr uint8_t gzip_id2 = 0x8b;
constexpr uint8_t gzip_method_deflate = 8;
constexpr uint8_t gzip_flag_name = 0x08; // FNAME
constexpr int64_t gzip_header_size = 10;

constexpr int raw_deflate_32k_window = -15;
constexpr int64_t refill_size = 0x4000;

voidpf heap_zalloc(voidpf, uInt items, uInt size)
{
    uint64_t bytes = uint64_t(items) * size;
    return bytes <= 0x7fffffff ? heap_alloc(int32_t(bytes)) : Z_NULL;
}

void heap_zfree(voidpf, voidpf address) { heap_release(address); }

// zlib counts in 32 bits; a larger room is more than any payload needs.
uInt stream_count(uint64_t bytes) { return bytes > 0xffffffff ? 0xffffffff : uInt(bytes); }

} // namespace

int64_t input_refill(uint8_t *, int64_t) { return -1; }

void inflate_payload(const uint8_t *input, int64_t input_length, uint8_t *output, uint64_t output_length)
{
    auto *stream = static_cast<z_stream *>(heap_alloc(sizeof(z_stream)));
    if (!stream)
        fatal_error("Out of memory while allocating z_stream");
    freestanding::memset(stream, 0, sizeof(z_stream));
    stream->zalloc = heap_zalloc;
    stream->zfree = heap_zfree;
    // zlib draws its state, the workspace, when it starts: before the header
    // is read, so that a full heap is reported ahead of a bad header.
    int status = inflateInit2(stream, raw_deflate_32k_window);
    if (status == Z_MEM_ERROR)
        fatal_error("Out of memory while allocating workspace");
    if (status != Z_OK)
        fatal_error("uncompression error");

    if (input_length < gzip_header_size || input[0] != gzip_id1 || input[1] != gzip_id2 ||
        input[2] != gzip_method_deflate)
        fatal_error("Not a gzip file");
    stream->next_in = input + gzip_header_size;
    stream->avail_in = stream_count(uint64_t(input_length - gzip_header_size));
    // Other FLG fields are not skipped: the image's member has none.
    if (input[3] & gzip_flag_name) {
        uint8_t byte;
        do {
            if (stream->avail_in == 0)
                fatal_error("header error");
            --stream->avail_in;
            byte = *stream->next_in++;
        } while (byte != 0);
    }

    stream->next_out = output;
    stream->avail_out = stream_count(output_length);

    // Z_OK with input left means the output room is used up: the next call
    // cannot progress and fails. Z_OK with no input left means the stream
    // ended early: there is no more input to give.
    for (;;) {
        if (stream->avail_in == 0) {
            int64_t count = input_refill(const_cast<uint8_t *>(input), refill_size);
            if (count < 0)
                fatal_error("read error");
            stream->next_in = input;
            stream->avail_in = stream_count(uint64_t(count));
        }
        status = inflate(stream, Z_NO_FLUSH);
        if (status == Z_STREAM_END)
            break;
        if (status != Z_OK)
            fatal_error("uncompression error");
    }

    inflateEnd(stream); // gives zlib's window and state back to the heap
    heap_release(stream);
}
