// mkbootimage as a command: its version, what --verbose says (and that it
// says nothing without it), the build tree's own default files, and the
// linker it runs: GNU ld from PATH, or a one-line refusal and no image.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "tests/host/mkbootimage/test_support.h"

namespace mkbootimage_test {
namespace {

namespace fs = std::filesystem;

const fs::path ld_kernel = fs::path(FIXTURE_DIRECTORY) / "ld_kernel.elf";

std::map<std::string, uint64_t> read_layout(const fs::path &path) {
    std::map<std::string, uint64_t> facts;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (auto equals = line.find('='); equals != std::string::npos)
            facts[line.substr(0, equals)] = std::stoull(line.substr(equals + 1), nullptr, 0);
    return facts;
}

// "name:   value..." lines of --verbose, by name.
std::map<std::string, std::string> verbose_lines(const std::string &text) {
    std::map<std::string, std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (auto colon = line.find(':'); colon != std::string::npos)
            lines[line.substr(0, colon)] = line.substr(line.find_first_not_of(' ', colon + 1));
    return lines;
}

TEST(builder_version, is_the_projects_version_in_both_builds) {
    for (const char *tool : {MKBOOTIMAGE, MKBOOTIMAGE_INSTALLED}) {
        auto result = run_program({tool, "--version"});
        EXPECT_EQ(result.exit_code, 0) << tool;
        EXPECT_EQ(result.output_text, "mkbootimage (boot_image) " PROJECT_VERSION "\n") << tool;
        EXPECT_EQ(result.error_text, "") << tool;
    }
}

// The build tree's tool with no --setup, --pm-part or --linker-script: it
// links the real setup and pm_part of this build, and -v tells the same
// facts as the layout file.
TEST(builder_verbose, tells_what_was_built_and_is_quiet_without) {
    scratch_directory scratch("verbose");
    const fs::path image = scratch / "image", layout = scratch / "layout";
    auto verbose = run_program({MKBOOTIMAGE, "-v", ld_kernel.string(), "-o", image.string(), "--layout",
                                layout.string()});
    ASSERT_EQ(verbose.exit_code, 0) << verbose.error_text;
    EXPECT_EQ(verbose.error_text, "");
    auto facts = read_layout(layout);
    auto lines = verbose_lines(verbose.output_text);
    const uint64_t kernel_size = fs::file_size(ld_kernel);

    EXPECT_EQ(lines["kernel"], ld_kernel.string() + ", " + std::to_string(kernel_size) + " bytes");
    char ratio[16];
    std::snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * facts["payload_size"] / kernel_size);
    EXPECT_EQ(lines["payload"], std::to_string(facts["payload_size"]) + " bytes, " + ratio + " of the kernel");
    EXPECT_EQ(lines["extract_offset"], (std::ostringstream() << "0x" << std::hex << facts["extract_offset"]).str());
    EXPECT_EQ(lines["run_size"].substr(0, lines["run_size"].find(' ')),
              (std::ostringstream() << "0x" << std::hex << facts["run_size"]).str());
    EXPECT_EQ(lines["image"], image.string() + ", " + std::to_string(fs::file_size(image)) + " bytes");
    EXPECT_EQ(fs::file_size(image), facts["file_size"]);
    EXPECT_NE(lines["time"].find(" s"), std::string::npos) << verbose.output_text;

    auto quiet = run_program({MKBOOTIMAGE, ld_kernel.string(), "-o", (scratch / "quiet").string()});
    EXPECT_EQ(quiet.exit_code, 0) << quiet.error_text;
    EXPECT_EQ(quiet.output_text, "");
    EXPECT_EQ(quiet.error_text, "");
    EXPECT_EQ(read_file(scratch / "quiet"), read_file(image));
}

struct linker_fault {
    const char *name;
    const char *fake_ld; // a script put on PATH as "ld"; null: none
    std::vector<std::string> arguments;
    const char *message;
    const char *needs = nullptr; // a file without which the case is skipped
};

const linker_fault linker_faults[] = {
    {"none_on_path", nullptr, {}, "mkbootimage: no linker: ld is not on PATH"},
    {"lld_on_path", "echo 'LLD 14.0.6 (compatible with GNU linkers)'", {}, "is not GNU ld (its --version says \"LLD"},
    {"gold_named", nullptr, {"--ld", "/usr/bin/ld.gold"}, "is not GNU ld (its --version says \"GNU gold",
     "/usr/bin/ld.gold"},
    {"failing_version", "echo 'GNU ld (GNU Binutils) 2.40'; exit 3", {}, "is not GNU ld"},
    {"named_file_missing", nullptr, {"--ld", "/nonexistent/ld"}, "no linker: /nonexistent/ld is not an executable"},
};

class builder_linker : public testing::TestWithParam<linker_fault> {};

// PATH holds only a directory of the test's own.
TEST_P(builder_linker, is_refused_in_one_line_before_any_output) {
    const auto &fault = GetParam();
    if (fault.needs && !fs::exists(fault.needs))
        GTEST_SKIP() << "no " << fault.needs;
    scratch_directory scratch(fault.name);
    const fs::path bin = scratch / "bin", out = scratch / "out";
    fs::create_directories(bin);
    fs::create_directories(out);
    if (fault.fake_ld) {
        std::string script = std::string("#!/bin/sh\n") + fault.fake_ld + "\n";
        write_file(bin / "ld", std::span(reinterpret_cast<const uint8_t *>(script.data()), script.size()));
        chmod((bin / "ld").c_str(), 0755);
    }
    std::vector<std::string> arguments = {"/usr/bin/env", "PATH=" + bin.string(), MKBOOTIMAGE, ld_kernel.string(), "-o",
                                          (out / "image").string()};
    arguments.insert(arguments.end(), fault.arguments.begin(), fault.arguments.end());
    auto result = run_program(arguments);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.error_text.find(fault.message), std::string::npos) << result.error_text;
    EXPECT_EQ(std::count(result.error_text.begin(), result.error_text.end(), '\n'), 1) << result.error_text;
    EXPECT_EQ(result.output_text, "");
    EXPECT_TRUE(fs::is_empty(out));
}

INSTANTIATE_TEST_SUITE_P(faults, builder_linker, testing::ValuesIn(linker_faults),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace mkbootimage_test
