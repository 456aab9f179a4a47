// make_bulk_data OUTDIR
//
// The content that makes the large test kernel about 14 MB: what real
// kernels carry, text and repetitive tables that compress well and bytes that
// do not compress at all. Deterministic, so every build gets the same kernel.
//
//   bulk_text.bin          5.5 MiB of words and lines of text
//   bulk_tables.bin        5 MiB of records with regular fields
//   bulk_random_code.bin   1 MiB of pseudo-random bytes (in the text segment)
//   bulk_random_data.bin   2 MiB of pseudo-random bytes (in the data segment)
#include <cstdio>
#include <string>

#include "tools/fixtures/bulk_content.h"
#include "tools/fixtures/payloads.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bulk_data OUTDIR\n");
        return 1;
    }
    const std::string directory = argv[1];
    constexpr size_t mib = 1024 * 1024;
    fixtures::write_fixture_file(directory + "/bulk_text.bin", fixtures::text_bytes(5 * mib + mib / 2));
    fixtures::write_fixture_file(directory + "/bulk_tables.bin", fixtures::table_bytes(5 * mib));
    fixtures::write_fixture_file(directory + "/bulk_random_code.bin", fixtures::random_bytes(1 * mib, 0xc0de));
    fixtures::write_fixture_file(directory + "/bulk_random_data.bin", fixtures::random_bytes(2 * mib, 0xda7a));
    return 0;
}
