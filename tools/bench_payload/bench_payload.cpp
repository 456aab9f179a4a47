// bench_payload [KERNEL.elf] [--zopfli-iterations N] [--no-zopfli]
//
// The builder's payload against gzip -9 and zopfli of the same ELF, as
// ratios measured in this run, and the builder's time for the payload:
// compression, the lead measurement and the in-place proof. Without a
// kernel it takes the large test kernel when the build has one, else a
// generated 14 MB mixed ELF file.
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/layout_constants.h"
#include "tools/fixtures/mixed_elf.h"
#include "tools/mkbootimage/build_error.h"
#include "tools/mkbootimage/in_place.h"
#include "tools/mkbootimage/kernel_check.h"
#include "tools/mkbootimage/payload.h"

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

namespace {

constexpr uint64_t generated_size = 14 * 1000 * 1000;

double seconds_since(clock_type::time_point start)
{
    // The steady clock does not jump when the system time is set, so a measured span cannot come
    // out negative.
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// Bytes that a command writes to its standard output, or -1.
long long output_size(const std::string &command)
{
    // popen hands the command to a shell, which is why the callers put single quotes around the
    // file path.
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    // The output is only counted, so one 64 KiB buffer is reused and the bytes are dropped.
    std::vector<char> buffer(1 << 16);
    long long total = 0;
    size_t got;
    // The pipe is read to its end before pclose; closing it early could stop the command in the
    // middle of its output and spoil its exit status.
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        total += static_cast<long long>(got);
    // A command that fails after writing part of its output also gives -1, so a truncated size is
    // not taken for a result.
    return pclose(pipe) == 0 ? total : -1;
}

// gzip -9 of the file; zlib's level 9 with a gzip wrapper when there is no gzip.
long long gzip9_size(const fs::path &file, const std::vector<uint8_t> &bytes)
{
    // With -n gzip leaves the file name and time out of its header, so the size does not depend on
    // what the file is called.
    if (access("/usr/bin/gzip", X_OK) == 0)
        return output_size("/usr/bin/gzip -9 -n -c '" + file.string() + "'");
    z_stream stream{};
    // Adding 16 to the window bits asks zlib for a gzip header and trailer; MAX_WBITS is 15, so 31
    // means a 32 KiB window in a gzip wrapper.
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // deflateBound is asked after deflateInit2 so that it counts the chosen settings and wrapper.
    // A buffer of that size lets the single Z_FINISH call below complete the stream.
    std::vector<uint8_t> out(deflateBound(&stream, bytes.size()));
    stream.next_in = const_cast<uint8_t *>(bytes.data());
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    long long size = static_cast<long long>(stream.total_out);
    deflateEnd(&stream);
    return size;
}

// A ratio below 1 means the builder's payload is the smaller one: 3,000,000 against 4,000,000
// bytes prints 0.7500. Sizes of zero or less print as unavailable, which covers the -1 of
// output_size and avoids a division by zero.
void print_ratio(const char *name, long long builder, long long other, double seconds)
{
    if (other <= 0) {
        std::printf("  %-8s unavailable\n", name);
        return;
    }
    std::printf("  %-8s %12lld bytes  builder/%s = %.4f  (%.1f s)\n", name, other, name,
                static_cast<double>(builder) / static_cast<double>(other), seconds);
}

} // namespace

int main(int argc, char **argv)
{
    fs::path kernel_path;
    int zopfli_iterations = 15;
    bool run_zopfli = true;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (argument == "--zopfli-iterations" && i + 1 < argc)
            zopfli_iterations = std::atoi(argv[++i]);
        else if (argument == "--no-zopfli")
            run_zopfli = false;
        else
            kernel_path = argument;
    }

    // Stays empty unless a kernel is generated, so the removal at the end cannot touch a kernel
    // that the user named.
    fs::path scratch;
    if (kernel_path.empty() && fs::exists(BENCH_PAYLOAD_DEFAULT_KERNEL))
        kernel_path = BENCH_PAYLOAD_DEFAULT_KERNEL;
    std::vector<uint8_t> kernel;
    if (kernel_path.empty()) {
        kernel = fixtures::make_mixed_elf(generated_size);
        // The process id keeps two runs at the same time from sharing a file. The file is needed
        // on disk because the gzip and zopfli commands read the kernel by path.
        scratch = fs::temp_directory_path() / ("bench_payload." + std::to_string(getpid()) + ".elf");
        // The temporary stream closes at the end of this statement, so the bytes are written out
        // before another program opens the file.
        std::ofstream(scratch, std::ios::binary).write(reinterpret_cast<const char *>(kernel.data()), kernel.size());
        kernel_path = scratch;
        std::printf("kernel: generated mixed ELF file, %zu bytes\n", kernel.size());
    } else {
        std::ifstream in(kernel_path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "bench_payload: cannot read %s\n", kernel_path.c_str());
            return 1;
        }
        kernel.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        std::printf("kernel: %s, %zu bytes\n", kernel_path.c_str(), kernel.size());
    }

    int status = 0;
    try {
        using namespace mkbootimage;
        // Checked before the clock starts, so the time of the kernel check is not part of the
        // builder time printed below.
        auto facts = check_kernel(kernel);
        auto start = clock_type::now();
        auto payload = make_gzip_member(kernel);
        double compress_seconds = seconds_since(start);
        auto measure_start = clock_type::now();
        int64_t lead = measure_output_lead(deflate_data_of(payload), kernel.size());
        uint64_t extract_offset = choose_extract_offset(lead, facts.destination_end);
        double measure_seconds = seconds_since(measure_start);

        // The proof on a pm_part that is the payload between empty entries and code.
        std::vector<uint8_t> pm_part(PM_PAYLOAD_START, 0);
        // The payload starts at PM_PAYLOAD_START, and its end is noted before the filler is added
        // so that the filler does not count as payload.
        pm_part.insert(pm_part.end(), payload.begin(), payload.end());
        uint64_t payload_end = pm_part.size();
        // Adds at least 0x1000 bytes in place of code and rounds the size up to a multiple of 32:
        // 0x12345 + 0x101f = 0x13364, which is cut to 0x13360.
        pm_part.resize((pm_part.size() + 0x1000 + 0x1f) & ~size_t{0x1f}, 0xcc);
        auto proof_start = clock_type::now();
        // The last value is the run size: the extract offset, the whole pm_part and another
        // 0x20000 bytes (128 KiB) behind it.
        prove_in_place(
            {pm_part, payload_end, payload.size(), extract_offset, extract_offset + pm_part.size() + 0x20000}, kernel,
            facts);
        double proof_seconds = seconds_since(proof_start);

        long long builder = static_cast<long long>(payload.size());
        std::printf("builder payload: %lld bytes (libdeflate level 12), ratio to the ELF %.4f\n", builder,
                    static_cast<double>(builder) / static_cast<double>(kernel.size()));
        std::printf("builder time: %.2f s (compression %.2f s, lead measurement %.2f s, in-place proof %.2f s)\n",
                    compress_seconds + measure_seconds + proof_seconds, compress_seconds, measure_seconds,
                    proof_seconds);
        std::printf("extract_offset: %s (output lead %lld bytes)\n", hex(extract_offset).c_str(),
                    static_cast<long long>(lead));

        start = clock_type::now();
        long long gzip = gzip9_size(kernel_path, kernel);
        print_ratio("gzip -9", builder, gzip, seconds_since(start));
        // A missing zopfli and --no-zopfli end in the same "unavailable" line, through the -1
        // below.
        if (run_zopfli && access("/usr/bin/zopfli", X_OK) == 0) {
            start = clock_type::now();
            long long zopfli = output_size("/usr/bin/zopfli --i" + std::to_string(zopfli_iterations) + " -c '" +
                                           kernel_path.string() + "'");
            print_ratio("zopfli", builder, zopfli, seconds_since(start));
        } else {
            print_ratio("zopfli", builder, -1, 0);
        }
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_payload: %s\n", error.what());
        status = 1;
    }
    // Placed after the try block so that the generated file is also removed when a build step
    // threw.
    if (!scratch.empty())
        fs::remove(scratch);
    return status;
}
