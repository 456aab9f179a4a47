// mkbootimage KERNEL.elf -o BOOT_IMAGE: compresses the kernel, chooses
// extract_offset, links the pm_part around the payload, writes the PE
// headers and boot_header, and appends image_crc. Quiet on success unless
// asked (-v); a build error is one line on standard error, a usage error
// two (the second points to --help).
#include <chrono>
#include <cstdio>
#include <exception>

#include "tools/mkbootimage/build_error.h"
#include "tools/mkbootimage/build_image.h"
#include "tools/mkbootimage/options.h"

namespace {

using namespace mkbootimage;

void print_summary(const options &options, const build_summary &summary, double seconds)
{
    auto bytes = [](uint64_t value) { return static_cast<unsigned long long>(value); };
    if (summary.kernel_size) {
        std::printf("kernel:         %s, %llu bytes\n", options.kernel.c_str(), bytes(*summary.kernel_size));
        std::printf("payload:        %llu bytes, %.1f%% of the kernel\n", bytes(summary.payload_size),
                    *summary.kernel_size ? 100.0 * summary.payload_size / *summary.kernel_size : 0.0);
    } else {
        std::printf("payload:        %s, %llu bytes, taken as given\n", options.raw_payload.c_str(),
                    bytes(summary.payload_size));
    }
    std::printf("extract_offset: %s\n", hex(summary.extract_offset).c_str());
    std::printf("run_size:       %s (%llu bytes)\n", hex(summary.run_size).c_str(), bytes(summary.run_size));
    std::printf("image:          %s, %llu bytes\n", options.output.c_str(), bytes(summary.image_size));
    std::printf("time:           %.2f s\n", seconds);
}

} // namespace

int main(int argc, char **argv)
{
    try {
        options options = parse_options(argc, argv);
        if (options.help) {
            std::fputs(help_text().c_str(), stdout);
            return 0;
        }
        if (options.version) {
            std::fputs(version_text().c_str(), stdout);
            return 0;
        }
        auto start = std::chrono::steady_clock::now();
        build_summary summary = build_image(options);
        if (options.verbose)
            print_summary(options, summary,
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return 0;
    } catch (const usage_error &error) {
        std::fprintf(stderr, "mkbootimage: %s\nTry 'mkbootimage --help'.\n", error.what());
        return 2;
    } catch (const std::exception &error) { // build_error, and whatever the library throws
        std::fprintf(stderr, "mkbootimage: %s\n", error.what());
        return 1;
    }
}
