// Built images, read as their readers read them: a boot loader (boot_header
// and the file's parts), firmware (the PE32+ headers), the extraction (the
// payload, inflated in place at the chosen offsets). Offsets and values are
// written out here from the format, not taken from the builder's code.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "pm_part/pm_part_layout.h"
#include "tests/host/mkbootimage/stage_inflate.h"
#include "tests/host/mkbootimage/test_support.h"

namespace mkbootimage_test {
namespace {

namespace fs = std::filesystem;

// Where pm_part starts in the file: the boot sector plus 0x1e setup sectors, 31 * 512 = 0x3e00.
// Offsets kept in the header, such as the payload's, count from here and not from the start of the
// file.
constexpr uint64_t pm_part_offset = 0x3e00;

// One fixture image with what is needed to judge it: the kernel it was built from, the setup
// binary it started as, and the builder's layout facts.
struct built_image {
    std::string name;
    std::vector<uint8_t> file;
    std::vector<uint8_t> kernel;
    std::vector<uint8_t> setup;
    std::map<std::string, uint64_t> layout;

    uint64_t u(uint64_t offset, int width) const { return read_le(file, offset, width); }
    // Throws on an unknown key, where operator[] would give a 0 that might pass a comparison; the
    // test framework reports the exception as a failure.
    uint64_t fact(const std::string &key) const
    {
        auto at = layout.find(key);
        if (at == layout.end())
            throw std::runtime_error("no " + key + " in the layout");
        return at->second;
    }
    // The header's payload offset is relative to pm_part: 0x3b4 there means 0x3e00 + 0x3b4 =
    // 0x41b4 in the file. The span points into file, so it must not outlive the image.
    std::span<const uint8_t> payload() const
    {
        return std::span(file).subspan(pm_part_offset + u(0x248, 4), u(0x24c, 4));
    }
};

// Takes the .img, .elf and .layout files that share the given name, and the one setup binary
// common to all fixtures. A missing layout file leaves the map empty, and fact() then throws at
// its first use.
built_image load(const std::string &name)
{
    fs::path directory = FIXTURE_DIRECTORY;
    built_image image{name,
                      read_file(directory / (name + ".img")),
                      read_file(directory / (name + ".elf")),
                      read_file(directory / "placeholder_setup.bin"),
                      {}};
    std::ifstream layout(directory / (name + ".layout"));
    for (std::string line; std::getline(layout, line);)
        if (auto equals = line.find('='); equals != std::string::npos)
            image.layout[line.substr(0, equals)] = std::stoull(line.substr(equals + 1), nullptr, 0);
    return image;
}

// The place of a segment in the ELF file, its place relative to address 0x1000000, and its size in
// the file.
struct load_segment {
    uint64_t offset, destination, size;
};

// The PT_LOAD segments as the extraction reads them: e_phoff, e_phnum, 56-byte entries.
std::vector<load_segment> load_segments(const std::vector<uint8_t> &elf)
{
    std::vector<load_segment> segments;
    uint64_t phoff = read_le(elf, 0x20, 8), phnum = read_le(elf, 0x38, 2);
    for (uint64_t i = 0; i < phnum; ++i) {
        uint64_t at = phoff + 56 * i;
        // Type 1 is PT_LOAD; other entries are passed over. The fields read are the file offset,
        // the physical address and the file size, not the size in memory, so zero-filled space is
        // not counted. A physical address of 0x1200000 gives destination 0x200000; one below
        // 0x1000000 would wrap around.
        if (read_le(elf, at, 4) == 1)
            segments.push_back(
                {read_le(elf, at + 8, 8), read_le(elf, at + 24, 8) - 0x1000000, read_le(elf, at + 32, 8)});
    }
    return segments;
}

// Gives each test the image named by its parameter. Inside the tests a local variable called image
// hides this class name.
class image : public testing::TestWithParam<const char *> {
protected:
    // Loads an image on first use and keeps it for the rest of the process, so the tests share one
    // copy and must not change it. The references handed out stay valid when another image is
    // added, since a std::map does not move its elements.
    static const built_image &get(const std::string &name)
    {
        static std::map<std::string, built_image> images;
        if (!images.count(name))
            images.emplace(name, load(name));
        return images.at(name);
    }
    const built_image &built() { return get(GetParam()); }
};

// zlib inverts the CRC register at the end, so a result of all ones means that the register itself
// came to zero over the whole file, checksum included. A change to any single byte breaks this.
TEST_P(image, crc_of_the_whole_file_is_all_ones)
{
    const auto &file = built().file;
    EXPECT_EQ(crc32(0, file.data(), static_cast<uInt>(file.size())), 0xffffffffu);
}

TEST_P(image, loader_finds_the_parts_from_the_header)
{
    const auto &image = built();
    // The boot sector is not counted in setup_sectors, hence the + 1; pm_part is counted in
    // 16-byte paragraphs. Together they must account for the file to the last byte.
    uint64_t setup_sectors = image.u(0x1f1, 1), paragraphs = image.u(0x1f4, 4);
    EXPECT_EQ((setup_sectors + 1) * 512 + paragraphs * 16, image.file.size());
    EXPECT_EQ(setup_sectors, 0x1eu);
    // A multiple of 0x20, the FileAlignment that the PE header declares.
    EXPECT_EQ((image.file.size() - pm_part_offset) % 0x20, 0u);
    // The entries where loaders and firmware enter (the fixture names each after its halt loop).
    const std::pair<uint64_t, std::string> entries[] = {
        {0x000, "entry_32bit"}, {0x210, "efi_pe_entry"}, {0x200 + image.u(0x264, 4), "efi_handover_entry"}};
    // Skips the three bytes of the halt loop and compares the name behind it. The handover entry,
    // for example, is at 0x200 + 0x190 = 0x390 in pm_part.
    for (const auto &[offset, name] : entries)
        EXPECT_EQ(std::string(image.file.begin() + pm_part_offset + offset + 3,
                              image.file.begin() + pm_part_offset + offset + 3 + name.size()),
                  name);
}

TEST_P(image, boot_header_holds_the_image_values)
{
    const auto &image = built();
    struct word {
        uint64_t offset;
        int width;
        uint64_t value;
    };
    // Offsets are from the start of the file. Most values are fixed; the part's size, payload_size
    // and run_size follow the image. The jump at 0x200 is two bytes long and its distance counts
    // from 0x202, so 0x268 - 0x202 = 0x66 lands just behind the header.
    const word words[] = {
        {0x1f1, 1, 0x1e},
        {0x1f2, 2, 1},
        {0x1f4, 4, (image.file.size() - pm_part_offset) / 16},
        {0x1f8, 2, 0},
        {0x1fa, 2, 0xffff},
        {0x1fc, 2, 0},
        {0x1fe, 2, 0xaa55},
        {0x200, 1, 0xeb},
        {0x201, 1, 0x268 - 0x202},
        {0x202, 4, 0x53726448},
        {0x206, 2, 0x020d},
        {0x208, 4, 0},
        {0x20c, 2, 0x1000},
        {0x20e, 2, 0x3100},
        {0x210, 1, 0},
        {0x211, 1, 0x01},
        {0x212, 2, 0x8000},
        {0x214, 4, 0x100000},
        {0x218, 4, 0},
        {0x21c, 4, 0},
        {0x220, 4, 0},
        {0x224, 2, 0x50f0},
        {0x226, 1, 0},
        {0x227, 1, 0},
        {0x228, 4, 0},
        {0x22c, 4, 0x7fffffff},
        {0x230, 4, 0x1000000},
        {0x234, 1, 1},
        {0x235, 1, 0x15},
        {0x236, 2, 0x000b},
        {0x238, 4, 0x7ff},
        {0x23c, 4, 0},
        {0x240, 8, 0},
        {0x248, 4, 0x3b4},
        {0x24c, 4, image.fact("payload_size")},
        {0x250, 8, 0},
        {0x258, 8, 0x1000000},
        {0x260, 4, image.fact("run_size")},
        {0x264, 4, 0x190},
    };
    for (const auto &w : words)
        EXPECT_EQ(image.u(w.offset, w.width), w.value) << "boot_header word at " << std::hex << w.offset;
}

TEST_P(image, boot_sector_and_setup_part_are_the_setups_but_for_the_headers)
{
    const auto &image = built();
    const auto &file = image.file, &setup = image.setup;
    // The bytes from 0x3c to 0x3f are left out, because the offset of the PE header goes there,
    // and so are those from 0x82, where that header begins.
    EXPECT_TRUE(std::equal(setup.begin(), setup.begin() + 0x3c, file.begin())) << "stub code";
    EXPECT_TRUE(std::equal(setup.begin() + 0x40, setup.begin() + 0x82, file.begin() + 0x40)) << "stub message";
    EXPECT_TRUE(std::equal(setup.begin() + 0x268, setup.end(), file.begin() + 0x268)) << "setup_part after the header";
    // The gap between the section table, which ends at 0x13a + 4 * 40 = 0x1da, and the two 0xff
    // bytes ahead of the boot header at 0x1f1.
    EXPECT_TRUE(std::all_of(file.begin() + 0x1da, file.begin() + 0x1ef, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(file[0x1ef], 0xff);
    EXPECT_EQ(file[0x1f0], 0xff);
}

TEST_P(image, pe_headers_describe_the_file_and_its_memory)
{
    const auto &image = built();
    uint64_t size = image.file.size(), run_size = image.fact("run_size");
    EXPECT_EQ(image.u(0x3c, 4), 0x82u);
    // The length is given because the signature contains NULs; without it the string would end
    // after "PE".
    EXPECT_EQ(std::string(image.file.begin() + 0x82, image.file.begin() + 0x86), std::string("PE\0\0", 4));
    struct field {
        uint64_t offset;
        int width;
        uint64_t value;
        const char *name;
    };
    // The optional header starts at 0x9a and is 0xa0 bytes long, so the section table must follow
    // at 0x13a. SizeOfCode is the sum of .setup, .reloc and .text: 0x3be0 + 0x20 + (size - 0x3e00)
    // = size - 0x200.
    const field fields[] = {
        {0x086, 2, 0x8664, "Machine"},
        {0x088, 2, 4, "NumberOfSections"},
        {0x08a, 4, 0, "TimeDateStamp"},
        {0x08e, 4, 0, "PointerToSymbolTable"},
        {0x092, 4, 1, "NumberOfSymbols"},
        {0x096, 2, 0xa0, "SizeOfOptionalHeader"},
        {0x098, 2, 0x0206, "Characteristics"},
        {0x09a, 2, 0x020b, "Magic"},
        {0x09c, 1, 0x02, "MajorLinkerVersion"},
        {0x09d, 1, 0x14, "MinorLinkerVersion"},
        {0x09e, 4, size - 0x200, "SizeOfCode"},
        {0x0a2, 4, 0, "SizeOfInitializedData"},
        {0x0a6, 4, run_size - size, "SizeOfUninitializedData"},
        {0x0aa, 4, 0x3e00 + 0x210, "AddressOfEntryPoint"},
        {0x0ae, 4, 0x200, "BaseOfCode"},
        {0x0b2, 8, 0, "ImageBase"},
        {0x0ba, 4, 0x1000000, "SectionAlignment"},
        {0x0be, 4, 0x20, "FileAlignment"},
        {0x0c2, 8, 0, "OperatingSystemVersion, ImageVersion"},
        {0x0ca, 4, 0, "SubsystemVersion"},
        {0x0ce, 4, 0, "Win32VersionValue"},
        {0x0d2, 4, run_size, "SizeOfImage"},
        {0x0d6, 4, 0x200, "SizeOfHeaders"},
        {0x0da, 4, 0, "CheckSum"},
        {0x0de, 2, 10, "Subsystem"},
        {0x0e0, 2, 0, "DllCharacteristics"},
        {0x0e2, 8, 0, "SizeOfStackReserve"},
        {0x0ea, 8, 0, "SizeOfStackCommit"},
        {0x0f2, 8, 0, "SizeOfHeapReserve"},
        {0x0fa, 8, 0, "SizeOfHeapCommit"},
        {0x102, 4, 0, "LoaderFlags"},
        {0x106, 4, 6, "NumberOfRvaAndSizes"},
    };
    for (const auto &f : fields)
        EXPECT_EQ(image.u(f.offset, f.width), f.value) << f.name;
    // Six directory entries of 8 bytes fill the 48 bytes up to the section table.
    for (uint64_t at = 0x10a; at < 0x13a; ++at)
        EXPECT_EQ(image.file[at], 0) << "data directories are empty";

    struct section {
        const char *name;
        uint64_t virtual_size, address, raw_size, raw_pointer, characteristics;
    };
    // The sections join without gaps: 0x200 + 0x3be0 = 0x3de0, and 0x20 more is 0x3e00. For those
    // with file data, address and raw pointer are equal, so an offset in the file is also the
    // offset in memory. .bss takes no space in the file.
    const section sections[] = {
        {".setup", 0x3be0, 0x200, 0x3be0, 0x200, 0x60500020},
        {".reloc", 0x20, 0x3de0, 0x20, 0x3de0, 0x42100040},
        {".text", size - 0x3e00, 0x3e00, size - 0x3e00, 0x3e00, 0x60500020},
        {".bss", run_size - size, size, 0, 0, 0xc8000080},
    };
    for (int i = 0; i < 4; ++i) {
        uint64_t at = 0x13a + 40 * i;
        std::string name(8, '\0');
        // The name field is 8 bytes filled up with NULs, so the expected name is padded the same
        // way before comparing.
        std::copy_n(sections[i].name, std::strlen(sections[i].name), name.begin());
        EXPECT_EQ(std::string(image.file.begin() + at, image.file.begin() + at + 8), name);
        EXPECT_EQ(image.u(at + 8, 4), sections[i].virtual_size) << name;
        EXPECT_EQ(image.u(at + 12, 4), sections[i].address) << name;
        EXPECT_EQ(image.u(at + 16, 4), sections[i].raw_size) << name;
        EXPECT_EQ(image.u(at + 20, 4), sections[i].raw_pointer) << name;
        EXPECT_EQ(image.u(at + 24, 12), 0u) << name << ": relocations and line numbers";
        EXPECT_EQ(image.u(at + 36, 4), sections[i].characteristics) << name;
    }
    // ".bss" runs from the file's end to SizeOfImage.
    EXPECT_EQ(image.u(0x13a + 3 * 40 + 12, 4) + image.u(0x13a + 3 * 40 + 8, 4), image.u(0xd2, 4));
}

TEST_P(image, payload_is_one_gzip_member_of_the_kernel)
{
    const auto &image = built();
    auto payload = image.payload();
    // The flags byte, the fourth, is 0, so no file name or other optional field follows and the
    // deflate data starts at byte 10. The in-place test below depends on that.
    const std::vector<uint8_t> header = {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 2, 3};
    ASSERT_TRUE(std::equal(header.begin(), header.end(), payload.begin()));
    // A gzip member ends with the length of its uncompressed data, modulo 2^32, in four
    // little-endian bytes.
    EXPECT_EQ(read_le(std::vector<uint8_t>(payload.end() - 4, payload.end()), 0, 4), image.kernel.size());

    // One byte of room beyond the kernel, so that a payload holding more than the kernel shows as
    // a wrong size or an unfinished stream.
    std::vector<uint8_t> out(image.kernel.size() + 1);
    z_stream stream{};
    // Adding 16 makes zlib expect the gzip wrapper, so it also checks the member's CRC and length
    // before it returns Z_STREAM_END.
    inflateInit2(&stream, 16 + MAX_WBITS);
    stream.next_in = const_cast<uint8_t *>(payload.data());
    stream.avail_in = static_cast<uInt>(payload.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&stream, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(stream.total_in, payload.size()) << "payload_size ends the member exactly";
    out.resize(stream.total_out);
    inflateEnd(&stream);
    EXPECT_TRUE(out == image.kernel);
}

TEST_P(image, payload_is_no_larger_than_gzip_9)
{
    if (!fs::exists("/usr/bin/gzip"))
        GTEST_SKIP() << "no gzip";
    auto kernel = fs::path(FIXTURE_DIRECTORY) / (built().name + ".elf");
    // With -n gzip stores neither name nor time, so its header is 10 bytes too and the sizes
    // compare fairly. -c sends the result to standard output and leaves the fixture alone.
    auto result = run_program({"/usr/bin/gzip", "-9", "-n", "-c", kernel.string()});
    ASSERT_EQ(result.exit_code, 0);
    EXPECT_LE(built().payload().size(), result.output_text.size());
}

TEST_P(image, sizes_and_offsets_agree_with_the_values_built_into_the_code)
{
    const auto &image = built();
    uint64_t extract_offset = image.fact("extract_offset"), run_size = image.u(0x260, 4);
    uint64_t payload_start = image.u(0x248, 4), payload_size = image.u(0x24c, 4);
    EXPECT_EQ(run_size, extract_offset + image.fact("image_extent"));
    // The copy starts on a 4096-byte page boundary.
    EXPECT_EQ(extract_offset % 0x1000, 0u);
    // The output [T, T + ISIZE) ends below the copy's payload end, and the
    // placed segments end below the copy.
    EXPECT_LT(image.kernel.size(), extract_offset + payload_start + payload_size);
    // A segment reaching past extract_offset would overwrite the copy while the code in it is
    // still at work.
    for (const auto &segment : load_segments(image.kernel))
        EXPECT_LE(segment.destination + segment.size, extract_offset);

    // relocated_start's call of decompress_kernel takes these from image_constants.
    uint64_t constants = pm_part_offset + image.fact("image_constants");
    EXPECT_EQ(image.u(constants + IMAGE_CONSTANT_EXTRACT_OFFSET, 8), extract_offset);
    EXPECT_EQ(image.u(constants + IMAGE_CONSTANT_INFLATED_SIZE, 8), image.kernel.size());
    EXPECT_EQ(image.u(constants + IMAGE_CONSTANT_PAYLOAD_SIZE, 8), payload_size);
    EXPECT_EQ(image.u(constants + IMAGE_CONSTANT_KERNEL_MEMORY_SIZE, 8), image.fact("kernel_memory_size"));
}

// The copy as the machine has it at copy_base = T + extract_offset, the
// payload inflated in one call over itself, then the segments moved.
TEST_P(image, payload_inflates_in_place_as_it_does_apart)
{
    const auto &image = built();
    uint64_t extract_offset = image.fact("extract_offset"), run_size = image.u(0x260, 4);
    uint64_t payload_start = image.u(0x248, 4), payload_size = image.u(0x24c, 4);
    std::span<const uint8_t> pm_part = std::span(image.file).subspan(pm_part_offset);
    // Index 0 stands for T. The buffer is exactly run_size long, so the copy placed at
    // extract_offset has to fit in what the header asks loaders to reserve.
    std::vector<uint8_t> memory(run_size, 0);
    std::copy(pm_part.begin(), pm_part.end(), memory.begin() + extract_offset);

    // With the extraction's own inflate: over its own input, as on the machine.
    inflate_result in_place = stage_inflate(memory.data() + extract_offset + payload_start + 10, payload_size - 10,
                                            memory.data(), image.kernel.size());
    ASSERT_EQ(in_place.code, Z_STREAM_END) << in_place.message;

    // An ordinary inflation of the same deflate data, apart, with the system's zlib.
    std::vector<uint8_t> apart(image.kernel.size());
    z_stream separate{};
    // Negative window bits select raw deflate, without header or trailer, to match the input of
    // the in-place run.
    inflateInit2(&separate, -MAX_WBITS);
    auto payload = image.payload();
    separate.next_in = const_cast<uint8_t *>(payload.data() + 10);
    separate.avail_in = static_cast<uInt>(payload.size() - 10);
    separate.next_out = apart.data();
    separate.avail_out = static_cast<uInt>(apart.size());
    ASSERT_EQ(inflate(&separate, Z_NO_FLUSH), Z_STREAM_END);
    inflateEnd(&separate);
    // An assertion, since the moves below read the inflated ELF from this memory. A difference
    // here means that output overtook input not yet read.
    ASSERT_TRUE(std::equal(apart.begin(), apart.end(), memory.begin())) << "in place differs from apart";
    ASSERT_TRUE(apart == image.kernel);
    // The output ends below the payload's end, so what lies behind it in pm_part must be
    // untouched.
    EXPECT_TRUE(std::equal(pm_part.begin() + payload_start + payload_size, pm_part.end(),
                           memory.begin() + extract_offset + payload_start + payload_size))
        << "the code after the payload survives";

    // The segment list comes from the separate kernel, because a move to destination 0 overwrites
    // the ELF header in memory. Copying upward from the first byte suits a segment that moves down
    // over itself: each byte is read before it is overwritten.
    for (const auto &segment : load_segments(image.kernel))
        for (uint64_t i = 0; i < segment.size; ++i)
            memory[segment.destination + i] = memory[segment.offset + i];
    // Compared after all the moves, so that a later segment landing on an earlier one, or on the
    // source of one still to be moved, is noticed.
    for (const auto &segment : load_segments(image.kernel))
        EXPECT_TRUE(std::equal(image.kernel.begin() + segment.offset,
                               image.kernel.begin() + segment.offset + segment.size,
                               memory.begin() + segment.destination));
}

// Each name needs its .img, .elf and .layout among the fixtures. No name generator is given, so
// the tests are numbered: /0 is ld_kernel and /1 is mixed_kernel.
INSTANTIATE_TEST_SUITE_P(built, image, testing::Values("ld_kernel", "mixed_kernel"));

} // namespace
} // namespace mkbootimage_test
