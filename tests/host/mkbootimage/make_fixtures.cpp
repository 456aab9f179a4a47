// Writes the mkbootimage tests' generated inputs:
//   mkbootimage_make_fixtures setup OUT          the placeholder setup binary
//   mkbootimage_make_fixtures mixed-kernel OUT N a mixed ELF kernel of about N bytes
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "tests/host/mkbootimage/test_support.h"
#include "tools/fixtures/mixed_elf.h"

int main(int argc, char **argv)
{
    try {
        std::string what = argc > 2 ? argv[1] : "";
        if (what == "setup" && argc == 3) {
            mkbootimage_test::write_file(argv[2], mkbootimage_test::make_placeholder_setup());
            return 0;
        }
        if (what == "mixed-kernel" && argc == 4) {
            mkbootimage_test::write_file(argv[2], fixtures::make_mixed_elf(std::strtoull(argv[3], nullptr, 0)));
            return 0;
        }
        std::fprintf(stderr, "usage: mkbootimage_make_fixtures setup OUT | mixed-kernel OUT SIZE\n");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "mkbootimage_make_fixtures: %s\n", error.what());
    }
    return 1;
}
