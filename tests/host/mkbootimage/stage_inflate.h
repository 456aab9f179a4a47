// The extraction's own inflate for the image tests: the host build of the
// stage's zlib with the library's ascending memcpy, which may run over its
// own input as it does on the machine (the system's zlib may not).
#pragma once

#include <cstdint>
#include <string>

namespace mkbootimage_test {

struct inflate_result {
    int code;            // zlib's return code (Z_STREAM_END: the stream ended)
    std::string message; // zlib's message, if it gave one
};

// Inflates the raw deflate data at input into output in one call, the way
// decompress_kernel does; the two ranges may overlap.
inflate_result stage_inflate(const uint8_t *input, uint64_t input_size, uint8_t *output, uint64_t output_size);

} // namespace mkbootimage_test
