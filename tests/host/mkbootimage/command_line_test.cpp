// mkbootimage as a command: its version, what --verbose says (and that it
// says nothing without it), the build tree's own default files, the linker
// it runs (GNU ld from PATH, or a one-line refusal and no image), and the
// files it writes and reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

#include "tests/host/mkbootimage/test_support.h"

namespace mkbootimage_test {
namespace {

namespace fs = std::filesystem;

// Defined ahead of the fault tables because input_faults calls ld_kernel.c_str() during its own
// initialization, and globals in one file are initialized from top to bottom.
const fs::path ld_kernel = fs::path(FIXTURE_DIRECTORY) / "ld_kernel.elf";

// Cuts each line at its first '=' and skips lines without one. Base 0 lets std::stoull take
// decimal and 0x values alike, so "a=0x10" gives 16. A value that is no number throws, which fails
// the calling test; a file that cannot be opened gives an empty map.
std::map<std::string, uint64_t> read_layout(const fs::path &path)
{
    std::map<std::string, uint64_t> facts;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (auto equals = line.find('='); equals != std::string::npos)
            facts[line.substr(0, equals)] = std::stoull(line.substr(equals + 1), nullptr, 0);
    return facts;
}

// "name:   value..." lines of --verbose, by name.
std::map<std::string, std::string> verbose_lines(const std::string &text)
{
    std::map<std::string, std::string> lines;
    std::istringstream in(text);
    // The cut is at the first colon, so a value may hold further colons. A line with a colon but
    // nothing except spaces after it makes substr throw, since find_first_not_of then returns
    // npos.
    for (std::string line; std::getline(in, line);)
        if (auto colon = line.find(':'); colon != std::string::npos)
            lines[line.substr(0, colon)] = line.substr(line.find_first_not_of(' ', colon + 1));
    return lines;
}

// The whole of standard output is compared, so an extra line fails as well. PROJECT_VERSION must
// be a string literal, as it is joined to its neighbours at compile time.
TEST(builder_version, is_the_projects_version_in_both_builds)
{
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
TEST(builder_verbose, tells_what_was_built_and_is_quiet_without)
{
    scratch_directory scratch("verbose");
    const fs::path image = scratch / "image", layout = scratch / "layout";
    auto verbose =
        run_program({MKBOOTIMAGE, "-v", ld_kernel.string(), "-o", image.string(), "--layout", layout.string()});
    // Stops here on failure, because the rest reads the image and layout files that this run
    // should have written.
    ASSERT_EQ(verbose.exit_code, 0) << verbose.error_text;
    EXPECT_EQ(verbose.error_text, "");
    auto facts = read_layout(layout);
    // A name missing from lines reads as an empty string and one missing from facts reads as 0, so
    // a lost line shows up below as a failed comparison, not as an exception.
    auto lines = verbose_lines(verbose.output_text);
    const uint64_t kernel_size = fs::file_size(ld_kernel);

    EXPECT_EQ(lines["kernel"], ld_kernel.string() + ", " + std::to_string(kernel_size) + " bytes");
    char ratio[16];
    // One decimal place, so a payload of 1500 bytes from a 4000-byte kernel must be told as
    // "37.5%". The 100.0 comes first to keep the whole sum in floating point.
    std::snprintf(ratio, sizeof ratio, "%.1f%%", 100.0 * facts["payload_size"] / kernel_size);
    EXPECT_EQ(lines["payload"], std::to_string(facts["payload_size"]) + " bytes, " + ratio + " of the kernel");
    // The layout's number is turned back into hex without padding: 4096 must appear as "0x1000".
    EXPECT_EQ(lines["extract_offset"], (std::ostringstream() << "0x" << std::hex << facts["extract_offset"]).str());
    // Further text follows the number on this line, so the comparison stops at the first space.
    EXPECT_EQ(lines["run_size"].substr(0, lines["run_size"].find(' ')),
              (std::ostringstream() << "0x" << std::hex << facts["run_size"]).str());
    EXPECT_EQ(lines["image"], image.string() + ", " + std::to_string(fs::file_size(image)) + " bytes");
    EXPECT_EQ(fs::file_size(image), facts["file_size"]);
    // The time differs from run to run, so the check goes no further than the unit after a
    // number's place.
    EXPECT_NE(lines["time"].find(" s"), std::string::npos) << verbose.output_text;

    auto quiet = run_program({MKBOOTIMAGE, ld_kernel.string(), "-o", (scratch / "quiet").string()});
    EXPECT_EQ(quiet.exit_code, 0) << quiet.error_text;
    EXPECT_EQ(quiet.output_text, "");
    EXPECT_EQ(quiet.error_text, "");
    // Byte equality also shows that two builds of one kernel agree, and that neither -v nor
    // --layout changes the image.
    EXPECT_EQ(read_file(scratch / "quiet"), read_file(image));
}

// One way for the linker to be unusable. The message is a part of standard error, not the whole of
// it, and the arguments go after the ordinary ones on the command line.
struct linker_fault {
    const char *name;
    const char *fake_ld; // a script put on PATH as "ld"; null: none
    std::vector<std::string> arguments;
    const char *message;
    const char *needs = nullptr; // a file without which the case is skipped
};

// The LLD banner mentions GNU linkers, so finding "GNU" somewhere in it is not enough to accept a
// linker. failing_version prints a good banner but exits with 3, so the exit status counts too.
// The names become test names and must be unique, made of letters, digits and underscores.
const linker_fault linker_faults[] = {
    {"none_on_path", nullptr, {}, "mkbootimage: no linker: ld is not on PATH"},
    {"lld_on_path", "echo 'LLD 14.0.6 (compatible with GNU linkers)'", {}, "is not GNU ld (its --version says \"LLD"},
    {"gold_named",
     nullptr,
     {"--ld", "/usr/bin/ld.gold"},
     "is not GNU ld (its --version says \"GNU gold",
     "/usr/bin/ld.gold"},
    {"failing_version", "echo 'GNU ld (GNU Binutils) 2.40'; exit 3", {}, "is not GNU ld"},
    {"named_file_missing", nullptr, {"--ld", "/nonexistent/ld"}, "no linker: /nonexistent/ld is not an executable"},
};

// Holds no state; it gives the linker cases a suite of their own to be instantiated over
// linker_faults.
class builder_linker : public testing::TestWithParam<linker_fault> {};

// PATH holds only a directory of the test's own.
TEST_P(builder_linker, is_refused_in_one_line_before_any_output)
{
    const auto &fault = GetParam();
    if (fault.needs && !fs::exists(fault.needs))
        GTEST_SKIP() << "no " << fault.needs;
    scratch_directory scratch(fault.name);
    // The fake ld and the output have separate directories, so that the final emptiness check on
    // out does not trip over the script.
    const fs::path bin = scratch / "bin", out = scratch / "out";
    fs::create_directories(bin);
    fs::create_directories(out);
    if (fault.fake_ld) {
        // The interpreter is named by its full path, and echo and exit are built into the shell,
        // so the script runs even though PATH leads nowhere else.
        std::string script = std::string("#!/bin/sh\n") + fault.fake_ld + "\n";
        write_file(bin / "ld", std::span(reinterpret_cast<const uint8_t *>(script.data()), script.size()));
        // Without the execute bit a search of PATH would pass the script over, and the case would
        // turn into none_on_path.
        chmod((bin / "ld").c_str(), 0755);
    }
    // env sets PATH for the tool alone and leaves the test process as it was. It also looks up the
    // program by the new PATH, so MKBOOTIMAGE has to be a path and not a bare name.
    std::vector<std::string> arguments = {"/usr/bin/env", "PATH=" + bin.string(),  MKBOOTIMAGE, ld_kernel.string(),
                                          "-o",           (out / "image").string()};
    arguments.insert(arguments.end(), fault.arguments.begin(), fault.arguments.end());
    auto result = run_program(arguments);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.error_text.find(fault.message), std::string::npos) << result.error_text;
    // Exactly one newline means exactly one line of refusal, with no usage text or linker output
    // around it.
    EXPECT_EQ(std::count(result.error_text.begin(), result.error_text.end(), '\n'), 1) << result.error_text;
    EXPECT_EQ(result.output_text, "");
    EXPECT_TRUE(fs::is_empty(out));
}

// The generator turns the row's name into the test's suffix, so a failure reads as
// ".../lld_on_path" and not as an index.
INSTANTIATE_TEST_SUITE_P(faults, builder_linker, testing::ValuesIn(linker_faults),
                         [](const auto &info) { return std::string(info.param.name); });

// The plain build command for ld_kernel, with any extra options after the output path.
std::vector<std::string> build_of(const fs::path &output, std::vector<std::string> more = {})
{
    std::vector<std::string> arguments = {MKBOOTIMAGE, ld_kernel.string(), "-o", output.string()};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return arguments;
}

// Uses lstat, which does not follow links, so a link to a device counts as false, as does a
// missing path.
bool is_character_device(const char *path)
{
    struct stat status;
    return ::lstat(path, &status) == 0 && S_ISCHR(status.st_mode);
}

// What sits at the output path is written through, not replaced: a device
// stays a device, a link stays a link, a file keeps its mode.
TEST(builder_output, writes_to_what_the_path_names)
{
    // Checked beforehand, so that a system without a proper /dev/null is not reported as the tool
    // having replaced it.
    ASSERT_TRUE(is_character_device("/dev/null"));
    auto to_null = run_program(build_of("/dev/null"));
    EXPECT_EQ(to_null.exit_code, 0) << to_null.error_text;
    EXPECT_TRUE(is_character_device("/dev/null")) << "/dev/null was replaced";

    scratch_directory scratch("output");
    const fs::path reference = scratch / "reference";
    ASSERT_EQ(run_program(build_of(reference)).exit_code, 0);

    fs::create_directories(scratch / "elsewhere");
    // The relative target is resolved from the link's own directory, the scratch one. Nothing
    // exists there yet, so the tool has to create the file through a dangling link.
    fs::create_symlink("elsewhere/image", scratch / "link");
    auto through_link = run_program(build_of(scratch / "link"));
    EXPECT_EQ(through_link.exit_code, 0) << through_link.error_text;
    EXPECT_TRUE(fs::is_symlink(scratch / "link"));
    EXPECT_EQ(read_file(scratch / "elsewhere/image"), read_file(reference));
    // One entry means the image alone: no temporary file stays beside the link's target.
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch / "elsewhere"), fs::directory_iterator()), 1);

    const fs::path kept = scratch / "kept";
    write_file(kept, std::vector<uint8_t>{1, 2, 3});
    // Mode 0640, unlike the 0644 that a new file gets under the common umask of 022, so a file
    // swapped for a fresh one would show.
    fs::permissions(kept, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    auto over_file = run_program(build_of(kept));
    EXPECT_EQ(over_file.exit_code, 0) << over_file.error_text;
    EXPECT_EQ(fs::status(kept).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(read_file(kept), read_file(reference));
}

// One output that cannot be written. With image_is_the_directory set, DIR/image is made a
// directory before the run, so the image itself is what fails.
struct output_fault {
    const char *name;
    std::vector<std::string> more; // after KERNEL -o DIR/image; "@" stands for DIR
    const char *message;           // after "mkbootimage: "; "@" stands for DIR
    bool image_is_the_directory = false;
};

// In the rows after the first, the image path is writable and another output fails, which proves
// that the image is held back until the others are known to work.
const output_fault output_faults[] = {
    {"directory", {}, "cannot write @/image: Is a directory", true},
    {"layout_directory_missing",
     {"--layout", "@/missing/layout"},
     "cannot write @/missing/layout: No such file or directory"},
    {"layout_a_directory", {"--layout", "@"}, "cannot write @: Is a directory"},
    {"pm_part_elf_directory_missing",
     {"--keep-pm-part-elf", "@/missing/pm_part.elf"},
     "cannot write @/missing/pm_part.elf: No such file or directory"},
};

// Replaces each '@', so "@/missing/layout" under /tmp/x becomes "/tmp/x/missing/layout". The
// search restarts from the front after each replacement and ends when no '@' is left, so the
// directory's path must not contain one.
std::string with_directory(std::string text, const fs::path &directory)
{
    for (size_t at; (at = text.find('@')) != std::string::npos;)
        text.replace(at, 1, directory.string());
    return text;
}

// A stateless fixture that ties the cases to output_faults.
class builder_output_refused : public testing::TestWithParam<output_fault> {};

// No output appears, not the image, nor a temporary file, when any one
// cannot be written.
TEST_P(builder_output_refused, leaves_nothing)
{
    const auto &fault = GetParam();
    scratch_directory scratch(fault.name);
    if (fault.image_is_the_directory)
        fs::create_directories(scratch / "image");
    std::vector<std::string> more;
    for (const auto &argument : fault.more)
        more.push_back(with_directory(argument, scratch.path()));
    auto result = run_program(build_of(scratch / "image", more));
    EXPECT_EQ(result.exit_code, 1);
    // Compared whole, so the tool must stop at the first fault and add nothing to it.
    EXPECT_EQ(result.error_text, "mkbootimage: " + with_directory(fault.message, scratch.path()) + "\n");
    std::vector<fs::path> left;
    // Only the prepared image directory itself is exempt; the walk is recursive, so a file left
    // inside it is still found.
    for (const auto &entry : fs::recursive_directory_iterator(scratch.path()))
        if (!fault.image_is_the_directory || entry.path() != scratch / "image")
            left.push_back(entry.path());
    // The streamed part is evaluated only when the check fails, and then left has a first element.
    EXPECT_TRUE(left.empty()) << "left " << left.front();
}

INSTANTIATE_TEST_SUITE_P(faults, builder_output_refused, testing::ValuesIn(output_faults),
                         [](const auto &info) { return std::string(info.param.name); });

// The arguments include the program itself, since the TMPDIR case has to put env and a variable in
// front of the tool.
struct input_fault {
    const char *name;
    std::vector<std::string> arguments; // "@" stands for a scratch directory
    const char *message;                // the whole of standard error; "@" likewise
};

// Faults of the files and the environment, each one line that names the place.
const input_fault input_faults[] = {
    {"kernel_a_directory",
     {MKBOOTIMAGE, "@", "-o", "@/image"},
     "mkbootimage: cannot read the kernel @: Is a directory\n"},
    {"setup_a_directory",
     {MKBOOTIMAGE, ld_kernel.c_str(), "-o", "@/image", "--setup", "@"},
     "mkbootimage: cannot read the setup binary @: Is a directory\n"},
    {"tmpdir_missing",
     {"/usr/bin/env", "TMPDIR=@/missing", MKBOOTIMAGE, ld_kernel.c_str(), "-o", "@/image"},
     "mkbootimage: cannot create a scratch directory in @/missing (TMPDIR): No such file or directory\n"},
};

// A stateless fixture that ties the cases to input_faults.
class builder_input_refused : public testing::TestWithParam<input_fault> {};

// Runs each command with its '@' filled in and wants the exact message, exit code 1 and no image.
TEST_P(builder_input_refused, in_one_line)
{
    const auto &fault = GetParam();
    scratch_directory scratch(fault.name);
    std::vector<std::string> arguments;
    for (const auto &argument : fault.arguments)
        arguments.push_back(with_directory(argument, scratch.path()));
    auto result = run_program(arguments);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.error_text, with_directory(fault.message, scratch.path()));
    EXPECT_FALSE(fs::exists(scratch / "image"));
}

// The prefix "faults" may be used again because each suite has its own name.
INSTANTIATE_TEST_SUITE_P(faults, builder_input_refused, testing::ValuesIn(input_faults),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace mkbootimage_test
