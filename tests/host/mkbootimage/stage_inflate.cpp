/*
 * Inflates raw deflate data in one call with the stage's zlib and returns zlib's code and message
 * for good and bad data alike.
 */
#include "tests/host/mkbootimage/stage_inflate.h"

#include <cstdlib>

// The stage's zlib (prefixed names, no C library), not the system's.
#include "zlib.h"

namespace mkbootimage_test {

namespace {

voidpf allocate(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
void release(voidpf, voidpf address) { std::free(address); }

} // namespace

inflate_result stage_inflate(const uint8_t *input, uint64_t input_size, uint8_t *output, uint64_t output_size)
{
    z_stream stream{};
    // inflateInit2 uses these hooks, so they are set before it.
    stream.zalloc = allocate;
    stream.zfree = release;
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) // raw deflate, 32 KiB window
        return {Z_STREAM_ERROR, "zlib cannot start an inflater"};
    stream.next_in = input;
    // Both sizes must fit zlib's uInt.
    stream.avail_in = static_cast<uInt>(input_size);
    stream.next_out = output;
    stream.avail_out = static_cast<uInt>(output_size);
    int code = inflate(&stream, Z_NO_FLUSH);
    // The message is copied before inflateEnd ends the stream.
    inflate_result result{code, stream.msg ? stream.msg : ""};
    inflateEnd(&stream);
    return result;
}

} // namespace mkbootimage_test
