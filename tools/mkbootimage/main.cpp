// mkbootimage KERNEL.elf -o BOOT_IMAGE: compresses the kernel, chooses
// extract_offset, links the pm_part around the payload, writes the PE
// headers and boot_header, and appends image_crc.
#include <cstdio>
#include <exception>

#include "tools/mkbootimage/build_image.h"
#include "tools/mkbootimage/options.h"

int main(int argc, char **argv) {
    using namespace mkbootimage;
    try {
        options options = parse_options(argc, argv);
        if (options.help) {
            std::fputs(help_text(), stdout);
            return 0;
        }
        build_image(options);
        return 0;
    } catch (const usage_error &error) {
        std::fprintf(stderr, "mkbootimage: %s\nTry 'mkbootimage --help'.\n", error.what());
        return 2;
    } catch (const std::exception &error) { // build_error, and whatever the library throws
        std::fprintf(stderr, "mkbootimage: %s\n", error.what());
        return 1;
    }
}
