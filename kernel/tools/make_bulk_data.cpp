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
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// xorshift64* (Vigna 2016): cheap, deterministic, incompressible enough.
struct pseudo_random {
    uint64_t state;
    uint64_t next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545f4914f6cdd1dull;
    }
};

void write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    FILE *file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() || std::fclose(file) != 0) {
        std::fprintf(stderr, "make_bulk_data: cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

std::vector<uint8_t> random_bytes(size_t size, uint64_t seed)
{
    pseudo_random random{seed};
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; i += 8) {
        const uint64_t value = random.next();
        for (size_t j = 0; j < 8 && i + j < size; ++j)
            bytes[i + j] = uint8_t(value >> (8 * j));
    }
    return bytes;
}

std::vector<uint8_t> text_bytes(size_t size)
{
    static const char *const words[] = {
        "kernel", "page", "table", "memory", "map", "entry", "segment", "boot", "loader", "block",
        "the", "of", "and", "to", "in", "is", "a", "descriptor", "interrupt", "processor",
        "mode", "long", "protected", "real", "address", "physical", "virtual", "offset", "header", "image",
    };
    pseudo_random random{0x7e57};
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    size_t line_length = 0;
    while (bytes.size() < size) {
        const std::string word = words[random.next() % (sizeof words / sizeof words[0])];
        bytes.insert(bytes.end(), word.begin(), word.end());
        line_length += word.size() + 1;
        const bool end_line = line_length > 60 + random.next() % 16;
        bytes.push_back(end_line ? '\n' : ' ');
        if (end_line)
            line_length = 0;
    }
    bytes.resize(size);
    return bytes;
}

std::vector<uint8_t> table_bytes(size_t size)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(size);
    for (uint32_t index = 0; bytes.size() < size; ++index) {
        const uint32_t fields[4] = {index, index * 4096u, 0x183u | (index << 21), (index % 7) + 1};
        for (uint32_t field : fields)
            for (int j = 0; j < 4; ++j)
                bytes.push_back(uint8_t(field >> (8 * j)));
    }
    bytes.resize(size);
    return bytes;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bulk_data OUTDIR\n");
        return 1;
    }
    const std::string directory = argv[1];
    constexpr size_t mib = 1024 * 1024;
    write_file(directory + "/bulk_text.bin", text_bytes(5 * mib + mib / 2));
    write_file(directory + "/bulk_tables.bin", table_bytes(5 * mib));
    write_file(directory + "/bulk_random_code.bin", random_bytes(1 * mib, 0xc0de));
    write_file(directory + "/bulk_random_data.bin", random_bytes(2 * mib, 0xda7a));
    return 0;
}
