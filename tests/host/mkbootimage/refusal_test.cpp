// mkbootimage's refusals: each fault in a kernel, the setup binary or the
// pm_part gives a message that names it, a non-zero exit and no output file
// (nor a temporary one beside it). Accepted edge cases build.
#include <filesystem>
#include <gtest/gtest.h>

#include "tests/host/mkbootimage/test_support.h"

namespace builder_test {
namespace {

namespace fs = std::filesystem;

// A kernel that builds: one segment of 8 KiB at 0x1000000, from file offset 0x1000.
test_elf good_kernel() {
    test_elf fields;
    fields.segments = {{1, 0x1000, 0x1000000, 0x2000}};
    return fields;
}

std::vector<uint8_t> kernel_with(void (*change)(test_elf &)) {
    test_elf fields = good_kernel();
    change(fields);
    return make_elf(fields);
}

struct build_inputs {
    std::vector<uint8_t> kernel = make_elf(good_kernel());
    std::vector<uint8_t> setup = make_placeholder_setup();
    std::string pm_part = FIXTURE_PM_PART;
    std::vector<std::string> extra_arguments;
    // Runs after the inputs are written, for files that need more than bytes.
    void (*finish)(const fs::path &kernel) = nullptr;
};

struct build_run {
    run_result result;
    fs::path output;
    std::vector<fs::path> output_directory;
};

build_run run_builder(const build_inputs &inputs, const scratch_directory &scratch) {
    fs::path kernel = scratch / "kernel.elf", setup = scratch / "setup.bin", out = scratch / "out";
    fs::create_directories(out);
    write_file(kernel, inputs.kernel);
    write_file(setup, inputs.setup);
    if (inputs.finish)
        inputs.finish(kernel);
    std::vector<std::string> arguments = {MKBOOTIMAGE,    kernel.string(), "-o",
                                          (out / "image").string(), "--setup", setup.string(),
                                          "--pm-part",    inputs.pm_part,   "--linker-script",
                                          PM_PART_LINKER_SCRIPT};
    arguments.insert(arguments.end(), inputs.extra_arguments.begin(), inputs.extra_arguments.end());
    build_run run{run_program(arguments), out / "image", {}};
    for (const auto &entry : fs::directory_iterator(out))
        run.output_directory.push_back(entry.path());
    return run;
}

struct refusal {
    const char *name;
    build_inputs inputs;
    const char *message;
};

std::vector<refusal> refusals() {
    std::vector<refusal> cases;
    auto kernel_case = [&](const char *name, void (*change)(test_elf &), const char *message) {
        build_inputs inputs;
        inputs.kernel = kernel_with(change);
        cases.push_back({name, inputs, message});
    };

    {
        build_inputs inputs;
        std::string text(0x1000, 'x');
        inputs.kernel.assign(text.begin(), text.end());
        cases.push_back({"not_elf", inputs, "the kernel is not an ELF file"});
    }
    kernel_case("elf32", [](test_elf &k) { k.elf_class = 1; }, "not a 64-bit ELF file");
    kernel_case("big_endian", [](test_elf &k) { k.data = 2; }, "not a little-endian ELF file");
    kernel_case("i386", [](test_elf &k) { k.machine = 3; }, "not for x86-64");
    kernel_case("shared_object", [](test_elf &k) { k.type = 3; }, "not an executable ELF file (e_type 3");
    kernel_case("relocatable", [](test_elf &k) { k.type = 1; }, "not an executable ELF file (e_type 1");
    kernel_case("entry_elsewhere", [](test_elf &k) { k.entry = 0x1000040; }, "e_entry 0x1000040 is not 0x1000000");
    kernel_case("program_headers_outside_file", [](test_elf &k) { k.phoff = 0x3ff0; },
                "program header table (1 entries at offset 0x3ff0) lies outside the file");
    kernel_case("program_header_size", [](test_elf &k) { k.phentsize = 64; }, "e_phentsize is 64, not 56");
    kernel_case(
        "program_headers_beyond_heap",
        [](test_elf &k) {
            k.file_size = 0x20000;
            k.phnum = 1171; // 65576 bytes
        },
        "program header table (1171 entries) does not fit the extraction's 64 KiB heap");
    kernel_case("segment_outside_file", [](test_elf &k) { k.segments[0].offset = 0x3000; },
                "program header 0: its file bytes [0x3000, 0x5000) lie outside the file");
    kernel_case("segment_below_load_address", [](test_elf &k) { k.segments[0].paddr = 0xfff000; },
                "p_paddr 0xfff000 is below 0x1000000");
    kernel_case("segment_moves_upward", [](test_elf &k) { k.segments[0].paddr = 0x1001001; },
                "program header 0 moves upward: its destination T + 0x1001 lies above its source T + 0x1000");
    kernel_case(
        "move_overwrites_later_source",
        [](test_elf &k) {
            k.segments = {{1, 0x3000, 0x1001800, 0x1000}, {1, 0x2000, 0x1000000, 0x800}};
        },
        "program header 0: its destination T + [0x1800, 0x2800) overlaps the source of the later segment at "
        "program header 1");
    kernel_case(
        "moves_overlap",
        [](test_elf &k) {
            k.segments = {{1, 0x1000, 0x1000000, 0x1000}, {1, 0x2000, 0x1000800, 0x1000}};
        },
        "overlaps the destination of the later segment at program header 1");
    kernel_case("no_load_segment", [](test_elf &k) { k.segments[0].type = 4; }, "the kernel has no PT_LOAD segment");
    {
        build_inputs inputs;
        inputs.finish = [](const fs::path &kernel) { fs::resize_file(kernel, (uint64_t{1} << 32) + 0x1000); };
        cases.push_back({"kernel_beyond_32_bits", inputs, "the kernel is too large: 4294971392 bytes"});
    }
    {
        build_inputs inputs;
        inputs.extra_arguments = {"--extract-offset", "0x1000"};
        cases.push_back({"extract_offset_below_destinations", inputs,
                         "program header 0 runs into the copy: it ends at T + 0x2000, above the copy's start at "
                         "T + 0x1000"});
    }
    {
        // Far enough for the kernel and its payload, but the copy's page tables would be misaligned.
        build_inputs inputs;
        inputs.extra_arguments = {"--extract-offset", "0x100800"};
        cases.push_back({"extract_offset_not_page_aligned", inputs,
                         "extract_offset 0x100800 is not a multiple of 0x1000"});
    }
    {
        // Destinations end at 0x2000, but the 64 KiB output runs past the copy's payload.
        build_inputs inputs;
        test_elf fields = good_kernel();
        fields.file_size = 0x10000;
        inputs.kernel = make_elf(fields, std::vector<uint8_t>(fields.file_size, 0));
        inputs.extra_arguments = {"--extract-offset", "0x2000"};
        cases.push_back({"extract_offset_below_output", inputs,
                         "extract_offset 0x2000 is too small: the output ends at T + 0x10000, not below the end of "
                         "the copy's payload"});
    }
    {
        build_inputs inputs;
        inputs.setup.resize(0x3c00);
        cases.push_back({"setup_size", inputs, "the setup binary is 15360 bytes, not 0x3e00"});
    }
    {
        build_inputs inputs;
        inputs.setup[0x3dd8] = 0;
        cases.push_back({"setup_without_end_signature", inputs, "no setup_end_signature 0x5a5aaa55 at 0x3dd8"});
    }
    {
        build_inputs inputs;
        inputs.setup[0x3de4] = 0x0b;
        cases.push_back({"setup_without_reloc_block", inputs, "no dummy_reloc_block at 0x3de0"});
    }
    {
        build_inputs inputs;
        inputs.setup[0x100] = 0x12;
        cases.push_back({"setup_code_in_pe_headers", inputs, "has data at 0x100, where the PE headers go"});
    }
    {
        build_inputs inputs;
        inputs.pm_part = FIXTURE_PM_PART_MISPLACED;
        cases.push_back({"pm_part_entry_misplaced", inputs,
                         "the linked pm_part has efi_handover_entry at 0x398, not at its fixed offset 0x390"});
    }
    {
        build_inputs inputs;
        inputs.pm_part = PM_PART_LINKER_SCRIPT; // not an object
        cases.push_back({"pm_part_not_an_object", inputs, "linking the pm_part failed"});
    }
    return cases;
}

class builder_refuses : public testing::TestWithParam<refusal> {};

TEST_P(builder_refuses, with_a_message_and_no_output) {
    scratch_directory scratch(GetParam().name);
    build_run run = run_builder(GetParam().inputs, scratch);
    EXPECT_EQ(run.result.exit_code, 1) << run.result.error_text;
    EXPECT_NE(run.result.error_text.find(GetParam().message), std::string::npos)
        << "stderr: " << run.result.error_text;
    EXPECT_TRUE(run.output_directory.empty()) << "left " << run.output_directory.front();
}

INSTANTIATE_TEST_SUITE_P(faults, builder_refuses, testing::ValuesIn(refusals()),
                         [](const auto &info) { return std::string(info.param.name); });

struct accepted {
    const char *name;
    void (*change)(test_elf &);
};

// Edge cases that must build: the limits of the checks above, taken exactly.
const accepted accepted_kernels[] = {
    {"good_kernel", [](test_elf &) {}},
    {"program_headers_filling_the_heap",
     [](test_elf &k) {
         k.file_size = 0x20000;
         k.segments.resize(1170, test_segment{0}); // 65520 bytes; the rest PT_NULL
     }},
    {"segment_not_moved", [](test_elf &k) { k.segments[0].paddr = 0x1001000; }},
    {"move_ending_at_later_source",
     [](test_elf &k) {
         k.segments = {{1, 0x3000, 0x1001000, 0x1000}, {1, 0x2000, 0x1002000, 0x1000}};
     }},
    {"memory_beyond_file_and_other_segment_types",
     [](test_elf &k) {
         k.segments[0].memsz = 0x100000;
         k.segments.push_back({4, 0x100000, 0, 0x1000}); // a PT_NOTE beyond the file is never read
     }},
};

class builder_accepts : public testing::TestWithParam<accepted> {};

TEST_P(builder_accepts, and_writes_the_image) {
    scratch_directory scratch(GetParam().name);
    build_inputs inputs;
    inputs.kernel = kernel_with(GetParam().change);
    build_run run = run_builder(inputs, scratch);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.error_text;
    EXPECT_EQ(run.result.error_text, "");
    EXPECT_EQ(run.output_directory, std::vector<fs::path>{run.output});
}

INSTANTIATE_TEST_SUITE_P(edges, builder_accepts, testing::ValuesIn(accepted_kernels),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(builder_usage, is_refused_with_exit_status_2) {
    const std::vector<std::vector<std::string>> wrong = {
        {MKBOOTIMAGE, "kernel.elf"},
        {MKBOOTIMAGE, "-o", "image"},
        {MKBOOTIMAGE, "kernel.elf", "-o", "image", "--raw-payload", "payload"},
        {MKBOOTIMAGE, "kernel.elf", "-o", "image", "--extract-offset", "lots"},
    };
    for (const auto &arguments : wrong) {
        auto result = run_program(arguments);
        EXPECT_EQ(result.exit_code, 2) << arguments.back();
        EXPECT_NE(result.error_text.find("--help"), std::string::npos);
    }
    auto help = run_program({MKBOOTIMAGE, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output_text.find("--raw-payload FILE"), std::string::npos);
    EXPECT_NE(help.output_text.find("Testing aids"), std::string::npos);
}

// The testing aid takes the payload bytes as they are and says so; the
// whole payload lies above the output room, so a corrupt one fails the same
// way wherever it is inflated.
TEST(builder_raw_payload, is_placed_as_given_above_the_output) {
    scratch_directory scratch("raw_payload");
    const std::vector<uint8_t> payload = {0x1f, 0x8b, 0x08, 0x00, 'n', 'o', 't', ' ', 'd', 'e', 'f', 'l', 'a'};
    write_file(scratch / "payload", payload);
    write_file(scratch / "setup.bin", make_placeholder_setup());
    auto result = run_program({MKBOOTIMAGE, "--raw-payload", (scratch / "payload").string(), "--raw-payload-isize",
                               "0x123456", "-o", (scratch / "image").string(), "--setup",
                               (scratch / "setup.bin").string(), "--pm-part", FIXTURE_PM_PART, "--linker-script",
                               PM_PART_LINKER_SCRIPT, "--layout", "-"});
    ASSERT_EQ(result.exit_code, 0) << result.error_text;
    EXPECT_NE(result.error_text.find("testing aid"), std::string::npos);

    auto image = read_file(scratch / "image");
    uint64_t payload_start = read_le(image, 0x248, 4), payload_size = read_le(image, 0x24c, 4);
    ASSERT_EQ(payload_size, payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), image.begin() + 0x3e00 + payload_start));
    auto at = result.output_text.find("extract_offset=");
    ASSERT_NE(at, std::string::npos);
    uint64_t extract_offset = std::stoull(result.output_text.substr(at + 15), nullptr, 0);
    EXPECT_GE(extract_offset + payload_start, 0x123456u);
    EXPECT_EQ(extract_offset % 0x1000, 0u);
}

} // namespace
} // namespace builder_test
