// Inflating a kernel-sized payload: the extraction's own path (decompress_kernel
// built for the host, with the stage's zlib and heap) against Debian's zlib
// inflating into a flat buffer in one call. Prints the speeds and their
// ratio; exits 1 when the extraction is more than 3% slower.
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "extract/extraction.h"
#include "tests/host/fakes/low_memory.h"
#include "tools/fixtures/mixed_elf.h"
#include "tools/fixtures/payloads.h"

namespace {

using fixtures::bytes;

constexpr size_t payload_size = 14 << 20;
constexpr int repetitions = 31;
constexpr double slowest_ratio = 0.97;

void extraction_inflate(const bytes &member, uint8_t *output, uint8_t *heap)
{
    static boot_parameter_block block; // no screen, no command line: a silent console
    heap_next_free = nullptr;
    heap_alloc_count = 0;
    decompress_kernel(&block, heap, member.data(), int64_t(member.size()), output, payload_size);
}

bool zlib_inflate(const bytes &member, uint8_t *output)
{
    z_stream stream{};
    inflateInit2(&stream, -15);
    stream.next_in = const_cast<Bytef *>(member.data() + 10);
    stream.avail_in = uInt(member.size() - 10);
    stream.next_out = output;
    stream.avail_out = uInt(payload_size);
    int status;
    while ((status = inflate(&stream, Z_NO_FLUSH)) == Z_OK)
        ;
    inflateEnd(&stream);
    return status == Z_STREAM_END;
}

template <typename Run>
double seconds(Run run)
{
    auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

int main()
{
    // Something like a kernel image, in a gzip member of level 9. e_phnum 0:
    // nothing to place, only to inflate, so both end with the same bytes.
    bytes file = fixtures::make_mixed_elf(payload_size);
    file[0x38] = file[0x39] = 0;
    const bytes member = fixtures::gzip_member(file);
    uint8_t *memory = map_low_memory(2 * payload_size + (4 << 20));
    if (!memory) {
        std::fputs("bench_inflate: no free memory low in the address space\n", stderr);
        return 2;
    }
    uint8_t *output = memory;                  // T, 2 MiB aligned
    uint8_t *heap = memory + 2 * payload_size; // above the output, as in the copy

    // The same output buffer for both, touched once before timing.
    if (!zlib_inflate(member, output) || std::memcmp(output, file.data(), file.size()) != 0) {
        std::fputs("bench_inflate: zlib inflated something else\n", stderr);
        return 2;
    }
    std::memset(output, 0, payload_size);
    extraction_inflate(member, output, heap);
    if (std::memcmp(output, file.data(), file.size()) != 0) {
        std::fputs("bench_inflate: the extraction inflated something else\n", stderr);
        return 2;
    }

    // Runs in pairs, back to back and in alternating order, so that a burst
    // of load on the machine slows both runs of a pair; the ratio is the
    // median over the pairs, the speeds the best run of each.
    double extraction_best = 1e9, zlib_best = 1e9;
    std::vector<double> pair_ratios;
    for (int i = 0; i < repetitions; ++i) {
        double extraction_time = 0, zlib_time = 0;
        auto time_extraction = [&] { extraction_time = seconds([&] { extraction_inflate(member, output, heap); }); };
        auto time_zlib = [&] { zlib_time = seconds([&] { zlib_inflate(member, output); }); };
        if (i % 2) {
            time_extraction();
            time_zlib();
        } else {
            time_zlib();
            time_extraction();
        }
        extraction_best = std::min(extraction_best, extraction_time);
        zlib_best = std::min(zlib_best, zlib_time);
        pair_ratios.push_back(zlib_time / extraction_time);
    }
    std::sort(pair_ratios.begin(), pair_ratios.end());

    const double megabytes = double(payload_size) / 1e6;
    const double ratio = pair_ratios[pair_ratios.size() / 2]; // extraction speed / zlib speed
    std::printf("payload: %.1f MB inflated from %.1f MB (gzip level 9)\n", megabytes, double(member.size()) / 1e6);
    std::printf("extraction inflate:  %7.1f MB/s (decompress_kernel, the stage's zlib)\n", megabytes / extraction_best);
    std::printf("Debian zlib inflate: %7.1f MB/s (zlib %s)\n", megabytes / zlib_best, zlibVersion());
    std::printf("ratio extraction/zlib: %.3f (%s, at least %.2f wanted)\n", ratio,
                ratio >= slowest_ratio ? "ok" : "SLOWER", slowest_ratio);
    return ratio >= slowest_ratio ? 0 : 1;
}
