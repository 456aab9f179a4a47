// mkbootimage's refusals: each fault in a kernel, the setup binary or the
// pm_part gives a message that names it, a non-zero exit and no output file
// (nor a temporary one beside it, nor a scratch directory). Accepted edge
// cases build.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "tests/host/mkbootimage/test_support.h"

namespace mkbootimage_test {
namespace {

namespace fs = std::filesystem;

// A kernel that builds: one segment of 8 KiB at 0x1000000, from file offset 0x1000.
test_elf good_kernel()
{
    test_elf fields;
    // Type 1 is PT_LOAD. With the file inflated at T = 0x1000000, the segment's bytes start at T +
    // 0x1000 and belong at T, so this kernel needs one downward move of 0x1000 bytes.
    fields.segments = {{1, 0x1000, 0x1000000, 0x2000}};
    return fields;
}

// Applies the change before make_elf runs, so the headers are written from the changed fields. The
// parameter is a plain function pointer, so a lambda passed here cannot capture.
std::vector<uint8_t> kernel_with(void (*change)(test_elf &))
{
    test_elf fields = good_kernel();
    change(fields);
    return make_elf(fields);
}

// One build's inputs. The defaults build together, so a case replaces just the part under test and
// its refusal can come from nothing else.
struct build_inputs {
    std::vector<uint8_t> kernel = make_elf(good_kernel());
    std::vector<uint8_t> setup = make_placeholder_setup();
    std::string pm_part = FIXTURE_PM_PART;
    std::vector<std::string> extra_arguments;
    // Runs after the inputs are written, for files that need more than bytes;
    // it may add arguments that name files of its own beside the kernel.
    void (*finish)(const fs::path &kernel, std::vector<std::string> &arguments) = nullptr;
    // Two words of the pm_part's data, named by their values, that a copy of
    // the linker script writes in each other's place.
    std::array<const char *, 2> swapped_words = {};
};

// The stretch of the preprocessed script that writes QUAD(value): from the
// assertion of its place, which comes with it, to the word itself.
std::pair<size_t, size_t> word_stretch(const std::string &script, const std::string &value)
{
    // The closing parenthesis is part of the search, so a longer name that begins with value does
    // not match. The first occurrence counts.
    const size_t end = script.find("QUAD(" + value + ")");
    if (end == std::string::npos)
        throw std::runtime_error("no word " + value + " in the linker script");
    // Searching backwards from the word finds the nearest assertion before it, the one that
    // belongs to this word.
    const size_t begin = script.rfind("ASSERT(", end);
    // The result is a half-open range of offsets. The 6 covers "QUAD(" and ")": for heap_end the
    // stretch ends 8 + 6 = 14 characters after the start of QUAD.
    return {begin, end + value.size() + 6};
}

// The build's linker script with two words in each other's place, as a
// reordering of image_constants or of the stored-address list leaves it.
fs::path script_with_swapped_words(const std::array<const char *, 2> &words, const scratch_directory &scratch)
{
    auto bytes = read_file(PM_PART_LINKER_SCRIPT);
    std::string script(bytes.begin(), bytes.end());
    // From here on first must be the stretch that comes earlier in the script, whichever order the
    // caller named the words in; the replacements below depend on it.
    auto first = word_stretch(script, words[0]), second = word_stretch(script, words[1]);
    if (first.first > second.first)
        std::swap(first, second);
    // Both texts are copied out before either place is overwritten.
    const std::string a = script.substr(first.first, first.second - first.first);
    const std::string b = script.substr(second.first, second.second - second.first);
    // The later stretch is replaced first. The two texts may differ in length, and replacing the
    // earlier one first would shift the offsets held in second.
    script.replace(second.first, b.size(), a);
    script.replace(first.first, a.size(), b);
    fs::path path = scratch / "pm_part.ld";
    write_file(path, std::vector<uint8_t>(script.begin(), script.end()));
    return path;
}

// What a finished build left behind. output is the path the builder was told to write, whether or
// not a file is there; the two lists are what the directories held after it exited.
struct build_run {
    run_result result;
    fs::path output;
    std::vector<fs::path> output_directory;
    std::vector<fs::path> temporary_directory; // where the builder makes its scratch directory
};

// Lists the directory's direct entries without descending. The order is unspecified, so callers
// compare against no entry or a single one.
std::vector<fs::path> entries_of(const fs::path &directory)
{
    std::vector<fs::path> entries;
    for (const auto &entry : fs::directory_iterator(directory))
        entries.push_back(entry.path());
    return entries;
}

// A build of directory/kernel.elf with directory/setup.bin.
std::vector<std::string> build_arguments(const fs::path &directory, const std::string &pm_part, const fs::path &output,
                                         const std::string &linker_script = PM_PART_LINKER_SCRIPT)
{
    // The program comes first because run_program starts the first argument. Callers append
    // further options at the end.
    return {MKBOOTIMAGE,
            (directory / "kernel.elf").string(),
            "-o",
            output.string(),
            "--setup",
            (directory / "setup.bin").string(),
            "--pm-part",
            pm_part,
            "--linker-script",
            linker_script};
}

// Writes the inputs, lets finish alter them, runs the builder, then lists its directories. The
// output and temporary directories start empty and hold none of the inputs, so whatever is found
// in them afterwards came from the builder.
build_run run_builder(const build_inputs &inputs, const scratch_directory &scratch)
{
    fs::path kernel = scratch / "kernel.elf", out = scratch / "out", temporary = scratch / "tmp";
    fs::create_directories(out);
    fs::create_directories(temporary);
    write_file(kernel, inputs.kernel);
    write_file(scratch / "setup.bin", inputs.setup);
    // A null first word means that the build's own script is used as it is; a case that swaps must
    // set both words.
    const std::string script = inputs.swapped_words[0]
                                   ? script_with_swapped_words(inputs.swapped_words, scratch).string()
                                   : std::string(PM_PART_LINKER_SCRIPT);
    std::vector<std::string> arguments = build_arguments(scratch.path(), inputs.pm_part, out / "image", script);
    arguments.insert(arguments.end(), inputs.extra_arguments.begin(), inputs.extra_arguments.end());
    // By now the kernel file exists, so finish can resize or rewrite it, and what it adds to
    // arguments lands after the usual options.
    if (inputs.finish)
        inputs.finish(kernel, arguments);
    // env sets TMPDIR for the builder alone. The test process keeps its own, so the log directory
    // that run_program makes does not show up among the builder's temporary files.
    arguments.insert(arguments.begin(), {"/usr/bin/env", "TMPDIR=" + temporary.string()});
    // The lists start empty and are filled below, once run_program has waited for the builder to
    // exit.
    build_run run{run_program(arguments), out / "image", {}, {}};
    run.output_directory = entries_of(out);
    run.temporary_directory = entries_of(temporary);
    return run;
}

// The fixture pm_part as the linker links it, with one of the tables the
// builder reads (the symbols' names or the section names) made a section
// without contents whose sh_offset lies far outside the file. A stand-in
// linker beside the kernel, which calls itself GNU ld, "links" by copying
// it.
void link_with_a_table_without_contents(const fs::path &kernel, std::vector<std::string> &arguments, bool section_names)
{
    // Works in three steps: a normal build that keeps its linked ELF file, a patch of one section
    // header in that file, and a script that hands the patched file to the next build as the
    // linker's result. All its files lie beside the kernel, outside the output directory that the
    // test checks.
    const fs::path directory = kernel.parent_path(), linked = directory / "linked.elf";
    auto first = build_arguments(directory, FIXTURE_PM_PART, directory / "first.img");
    first.insert(first.end(), {"--keep-pm-part-elf", linked.string()});
    auto first_run = run_program(first);
    // ASSERT_EQ returns from this function alone, which is why it has to return void.
    ASSERT_EQ(first_run.exit_code, 0) << first_run.error_text;

    auto elf = read_file(linked);
    // Offsets in the ELF64 header: e_shoff at 0x28 and e_shnum at 0x3c. Each section header is 64
    // bytes, so header i starts at section_headers + 64 * i.
    uint64_t section_headers = read_le(elf, 0x28, 8), count = read_le(elf, 0x3c, 2);
    uint64_t table = read_le(elf, 0x3e, 2); // e_shstrndx
    // The section name table is known from e_shstrndx already. The symbols' names are in whichever
    // string table the symbol table's sh_link points to, so that one needs a search by sh_type, at
    // offset 4 of each header.
    if (!section_names)
        for (uint64_t i = 0; i < count; ++i)
            if (read_le(elf, section_headers + 64 * i + 4, 4) == 2) // SHT_SYMTAB: its sh_link
                table = read_le(elf, section_headers + 64 * i + 0x28, 4);
    uint64_t header = section_headers + 64 * table;
    // The type is what the expected message names. The offset makes sure that taking the table's
    // bytes from the file regardless would reach far beyond its end.
    write_le(elf, header + 4, 8, 4);                        // SHT_NOBITS
    write_le(elf, header + 0x18, 0x7fff'ffff'0000'0000, 8); // sh_offset
    write_file(directory / "prepared.elf", elf);

    // Answers --version with a line that starts like GNU ld's. For a link it shifts through the
    // arguments until -o is in front, then copies the prepared file to the name after it. The loop
    // needs two arguments left, so $2 exists whenever -o matches; without -o the script fails.
    const std::string script = "#!/bin/sh\n"
                               "[ \"$1\" = --version ] && exec echo 'GNU ld (stand-in)'\n"
                               "while [ $# -gt 1 ]; do\n"
                               "    [ \"$1\" = -o ] && exec cp " +
                               (directory / "prepared.elf").string() +
                               " \"$2\"\n"
                               "    shift\n"
                               "done\n"
                               "exit 1\n";
    const fs::path linker = directory / "stand_in_ld";
    write_file(linker, std::span(reinterpret_cast<const uint8_t *>(script.data()), script.size()));
    // write_file leaves the script without execute permission, and the builder has to run it as a
    // program.
    fs::permissions(linker, fs::perms::owner_all);
    arguments.insert(arguments.end(), {"--ld", linker.string()});
}

// The input whose path the message starts with.
enum class named { kernel, setup, pm_part, none };

// One fault and the refusal it must give. The name serves as test name and as part of the scratch
// directory's name, so it has to be unique and made of letters, digits and underscores. The
// message is matched as a substring of stderr.
struct refusal {
    const char *name;
    build_inputs inputs;
    const char *message;
    named file = named::kernel;
};

// The cases are made while the tests are being registered, and their inputs stay in memory as
// parameters. Cases with very large kernels therefore leave the file to finish, which runs inside
// the test.
std::vector<refusal> refusals()
{
    std::vector<refusal> cases;
    // For faults that changed ELF fields can express. The case keeps the default named::kernel, so
    // the message must start with the kernel's path.
    auto kernel_case = [&](const char *name, void (*change)(test_elf &), const char *message) {
        build_inputs inputs;
        inputs.kernel = kernel_with(change);
        cases.push_back({name, inputs, message});
    };

    {
        // At 4 KiB the file is longer than an ELF header, so it is the missing magic that is
        // refused and not the length.
        build_inputs inputs;
        std::string text(0x1000, 'x');
        inputs.kernel.assign(text.begin(), text.end());
        cases.push_back({"not_elf", inputs, "the kernel is not an ELF file"});
    }
    // This and the next four cases each change one identifying field: class 1 is 32-bit, data 2 is
    // big-endian, machine 3 is i386, and types 3 and 1 are ET_DYN and ET_REL.
    kernel_case(
        "elf32", [](test_elf &k) { k.elf_class = 1; }, "not a 64-bit ELF file");
    kernel_case(
        "big_endian", [](test_elf &k) { k.data = 2; }, "not a little-endian ELF file");
    kernel_case(
        "i386", [](test_elf &k) { k.machine = 3; }, "not for x86-64");
    kernel_case(
        "shared_object", [](test_elf &k) { k.type = 3; }, "not an executable ELF file (e_type 3");
    kernel_case(
        "relocatable", [](test_elf &k) { k.type = 1; }, "not an executable ELF file (e_type 1");
    kernel_case(
        "entry_elsewhere", [](test_elf &k) { k.entry = 0x1000040; }, "e_entry 0x1000040 is not 0x1000000");
    // One 56-byte entry at 0x3ff0 would end at 0x4028, so the table starts inside the file and
    // runs past its end.
    kernel_case(
        "program_headers_outside_file", [](test_elf &k) { k.phoff = 0x3ff0; },
        "program header table (1 entries at offset 0x3ff0) lies outside the file");
    kernel_case(
        "program_header_size", [](test_elf &k) { k.phentsize = 64; }, "e_phentsize is 64, not 56");
    // 1171 entries of 56 bytes exceed 64 KiB by 40 bytes. The file grows to 128 KiB so that it has
    // room for such a table and the heap is the limit that refuses it. One entry fewer is an
    // accepted case below.
    kernel_case(
        "program_headers_beyond_heap",
        [](test_elf &k) {
            k.file_size = 0x20000;
            k.phnum = 1171; // 65576 bytes
        },
        "program header table (1171 entries) does not fit the extraction's 64 KiB heap");
    // The segment keeps its 0x2000 file bytes, so moving its offset to 0x3000 puts their end at
    // 0x5000.
    kernel_case(
        "segment_outside_file", [](test_elf &k) { k.segments[0].offset = 0x3000; },
        "program header 0: its file bytes [0x3000, 0x5000) lie outside the file");
    kernel_case(
        "segment_below_load_address", [](test_elf &k) { k.segments[0].paddr = 0xfff000; },
        "p_paddr 0xfff000 is below 0x1000000");
    // One byte too high: the source is at T + 0x1000 and the destination at T + 0x1001. The
    // accepted case segment_not_moved takes the limit itself, where the two are equal.
    kernel_case(
        "segment_moves_upward", [](test_elf &k) { k.segments[0].paddr = 0x1001001; },
        "program header 0 moves upward: its destination T + 0x1001 lies above its source T + 0x1000");
    // Each segment moves down, so each is fine alone. The first one's destination [0x1800, 0x2800)
    // covers the second one's source [0x2000, 0x2800), which would be overwritten before its turn
    // to move.
    kernel_case(
        "move_overwrites_later_source",
        [](test_elf &k) {
            k.segments = {{1, 0x3000, 0x1001800, 0x1000}, {1, 0x2000, 0x1000000, 0x800}};
        },
        "program header 0: its destination T + [0x1800, 0x2800) overlaps the source of the later segment at "
        "program header 1");
    // Here no source is hit by an earlier move, but the destinations [0, 0x1000) and [0x800,
    // 0x1800) share [0x800, 0x1000), so the second move would destroy half of the first segment.
    kernel_case(
        "moves_overlap",
        [](test_elf &k) {
            k.segments = {{1, 0x1000, 0x1000000, 0x1000}, {1, 0x2000, 0x1000800, 0x1000}};
        },
        "overlaps the destination of the later segment at program header 1");
    // Type 4 is PT_NOTE. The table is still valid but has nothing to load.
    kernel_case(
        "no_load_segment", [](test_elf &k) { k.segments[0].type = 4; }, "the kernel has no PT_LOAD segment");
    {
        build_inputs inputs;
        // Extending the file on disk avoids holding more than 4 GiB in memory. The new size is
        // 4294967296 + 4096 = 4294971392 bytes, the number in the message.
        inputs.finish = [](const fs::path &kernel, std::vector<std::string> &) {
            fs::resize_file(kernel, (uint64_t{1} << 32) + 0x1000);
        };
        cases.push_back({"kernel_beyond_32_bits", inputs, "the kernel is too large: 4294971392 bytes"});
    }
    {
        build_inputs inputs;
        // The segment's destination is T + [0, 0x2000), so a copy placed at T + 0x1000 would be
        // overwritten by the move. The kernel is what the message names, since the limit comes
        // from its program header.
        inputs.extra_arguments = {"--extract-offset", "0x1000"};
        cases.push_back({"extract_offset_below_destinations", inputs,
                         "program header 0 runs into the copy: it ends at T + 0x2000, above the copy's start at "
                         "T + 0x1000"});
    }
    {
        // 48 MiB that do not compress: 4 KiB below 2^64, the end of the copy's
        // payload would wrap to just above the output's end.
        build_inputs inputs;
        inputs.extra_arguments = {"--extract-offset", "0xfffffffffffff000"};
        // The larger kernel replaces the default one here, when the test runs. The seeded random
        // bytes keep the payload close to 48 MiB, which the wrapped sum needs in order to look
        // large enough.
        inputs.finish = [](const fs::path &kernel, std::vector<std::string> &) {
            test_elf fields = good_kernel();
            fields.file_size = 48 << 20;
            write_file(kernel, make_elf(fields, random_bytes(fields.file_size, 4)));
        };
        cases.push_back({"extract_offset_wrapping", inputs,
                         "extract_offset 0xfffffffffffff000 is too large: the copy at T + extract_offset, from "
                         "T = 0x1000000, would reach beyond 4 GiB",
                         named::none});
    }
    {
        build_inputs inputs;
        // T + 0xff000000 is 0x1000000 + 0xff000000 = 2^32, so the copy would start exactly at 4
        // GiB.
        inputs.extra_arguments = {"--extract-offset", "0xff000000"};
        cases.push_back({"extract_offset_at_4_gib", inputs, "extract_offset 0xff000000 is too large", named::none});
    }
    {
        // Far enough for the kernel and its payload, but the copy's page tables would be misaligned.
        build_inputs inputs;
        inputs.extra_arguments = {"--extract-offset", "0x100800"};
        cases.push_back({"extract_offset_not_page_aligned", inputs,
                         "extract_offset 0x100800 is not a multiple of 0x1000", named::none});
    }
    {
        // Destinations end at 0x2000, but the 64 KiB output runs past the copy's payload.
        build_inputs inputs;
        // The offset 0x2000 equals the end of the destinations, which that check allows. The 64
        // KiB of zeros shrink to a payload far smaller than 0xe000 bytes, so the copy ends below T
        // + 0x10000, where the output ends.
        test_elf fields = good_kernel();
        fields.file_size = 0x10000;
        inputs.kernel = make_elf(fields, std::vector<uint8_t>(fields.file_size, 0));
        inputs.extra_arguments = {"--extract-offset", "0x2000"};
        cases.push_back({"extract_offset_below_output", inputs,
                         "extract_offset 0x2000 is too small: the output ends at T + 0x10000, not below the end of "
                         "the copy's payload",
                         named::none});
    }
    {
        build_inputs inputs;
        inputs.setup.resize(0x3c00);
        cases.push_back({"setup_size", inputs, "the setup binary is 15360 bytes, not 0x3e00", named::setup});
    }
    {
        build_inputs inputs;
        // The signature is stored little-endian, so this clears its low byte 0x55 and the word
        // reads 0x5a5aaa00.
        inputs.setup[0x3dd8] = 0;
        cases.push_back(
            {"setup_without_end_signature", inputs, "no setup_end_signature 0x5a5aaa55 at 0x3dd8", named::setup});
    }
    {
        build_inputs inputs;
        // The placeholder writes two words for this block, 0x3dea at 0x3de0 and 0xa at 0x3de4.
        // Changing the second to 0xb while the first stays right shows that both are compared.
        inputs.setup[0x3de4] = 0x0b;
        cases.push_back({"setup_without_reloc_block", inputs, "no dummy_reloc_block at 0x3de0", named::setup});
    }
    {
        build_inputs inputs;
        // The placeholder is zero from 0x82 up to 0x268, so this is the only nonzero byte in that
        // range and the message can give its exact offset.
        inputs.setup[0x100] = 0x12;
        cases.push_back(
            {"setup_code_in_pe_headers", inputs, "has data at 0x100, where the PE headers go", named::setup});
    }
    {
        build_inputs inputs;
        inputs.pm_part = FIXTURE_PM_PART_MISPLACED;
        cases.push_back({"pm_part_entry_misplaced", inputs,
                         "the linked pm_part has efi_handover_entry at 0x398, not at its fixed offset 0x390",
                         named::pm_part});
    }
    {
        build_inputs inputs;
        // The flag picks the table: false patches the symbols' names, true in the next case the
        // section names. Both give the same message, so the case's name tells them apart.
        inputs.finish = [](const fs::path &kernel, std::vector<std::string> &arguments) {
            link_with_a_table_without_contents(kernel, arguments, false);
        };
        cases.push_back({"pm_part_symbol_names_without_contents", inputs,
                         "the linked pm_part: the string table is a section without contents (SHT_NOBITS)",
                         named::pm_part});
    }
    {
        build_inputs inputs;
        inputs.finish = [](const fs::path &kernel, std::vector<std::string> &arguments) {
            link_with_a_table_without_contents(kernel, arguments, true);
        };
        cases.push_back({"pm_part_section_names_without_contents", inputs,
                         "the linked pm_part: the string table is a section without contents (SHT_NOBITS)",
                         named::pm_part});
    }
    {
        build_inputs inputs;
        // The message must start with the path given as --pm-part, which is the script's path in
        // this case.
        inputs.pm_part = PM_PART_LINKER_SCRIPT; // not an object
        cases.push_back({"pm_part_not_an_object", inputs, "linking the pm_part failed", named::pm_part});
    }
    {
        build_inputs inputs;
        // Both words are still written, each with the assertion of its own place, so the script
        // stays complete and the assertion is what has to notice the swap.
        inputs.swapped_words = {"extract_offset", "kernel_inflated_size"};
        cases.push_back(
            {"image_constants_reordered", inputs, "an image_constants word is out of its place", named::pm_part});
    }
    {
        build_inputs inputs;
        inputs.swapped_words = {"heap_end", "heap_start"};
        cases.push_back({"stored_addresses_reordered", inputs, "a stored address is out of its place", named::pm_part});
    }
    // Order does not matter here: each case runs in its own scratch directory with its own copies
    // of the inputs.
    return cases;
}

class builder_refuses : public testing::TestWithParam<refusal> {};

// Checks each refusal from four sides: exit status 1, the expected text, one line that starts with
// the right file, and nothing left in the output or temporary directory.
TEST_P(builder_refuses, with_a_message_and_no_output)
{
    scratch_directory scratch(GetParam().name);
    build_run run = run_builder(GetParam().inputs, scratch);
    // Status 1 means a refused input; wrong usage exits with 2, as builder_usage checks.
    EXPECT_EQ(run.result.exit_code, 1) << run.result.error_text;
    EXPECT_NE(run.result.error_text.find(GetParam().message), std::string::npos) << "stderr: " << run.result.error_text;
    // For named::none this falls through to the pm_part's path, which is then not used.
    const std::string file = GetParam().file == named::kernel  ? (scratch / "kernel.elf").string()
                             : GetParam().file == named::setup ? (scratch / "setup.bin").string()
                                                               : GetParam().inputs.pm_part;
    // When an option is at fault and not a file, the message must not mention a path in the
    // scratch directory. Otherwise rfind with position 0 matches at the very start or not at all,
    // which makes it a prefix test.
    if (GetParam().file == named::none)
        EXPECT_EQ(run.result.error_text.find(scratch.path().string()), std::string::npos) << run.result.error_text;
    else
        EXPECT_EQ(run.result.error_text.rfind("mkbootimage: " + file + ": ", 0), 0u) << run.result.error_text;
    EXPECT_EQ(std::count(run.result.error_text.begin(), run.result.error_text.end(), '\n'), 1)
        << "not one line: " << run.result.error_text;
    // The text after << is evaluated only when the check fails, and then the list has a first
    // entry for front() to return.
    EXPECT_TRUE(run.output_directory.empty()) << "left " << run.output_directory.front();
    EXPECT_TRUE(run.temporary_directory.empty()) << "left " << run.temporary_directory.front();
}

INSTANTIATE_TEST_SUITE_P(faults, builder_refuses, testing::ValuesIn(refusals()),
                         [](const auto &info) { return std::string(info.param.name); });

// A kernel that must build: change edits good_kernel's fields, and contents, if set, supplies the
// file's bytes. With a null contents the kernel gets make_elf's own pattern.
struct accepted {
    const char *name;
    void (*change)(test_elf &);
    std::vector<uint8_t> (*contents)(uint64_t file_size) = nullptr; // under the headers
};

// The output runs far ahead of the input through the zeros; the random half
// then comes as a stored block (the compressor splits it off with this seed)
// that the in-place inflation copies onto bytes just below its own.
std::vector<uint8_t> zeros_then_random(uint64_t file_size)
{
    // All bytes are generated before the first half is cleared, so the random half depends on both
    // the seed and file_size. For 0x8000 it is the last 0x4000 bytes; another size or seed may
    // make the compressor split its blocks differently.
    auto bytes = random_bytes(file_size, 14);
    std::fill(bytes.begin(), bytes.begin() + file_size / 2, 0);
    return bytes;
}

// Edge cases that must build: the limits of the checks above, taken exactly.
const accepted accepted_kernels[] = {
    {"good_kernel", [](test_elf &) {}},
    {"program_headers_filling_the_heap",
     [](test_elf &k) {
         // 1170 entries of 56 bytes leave 16 bytes of the 64 KiB heap, less than one more entry.
         // The first segment stays as it was, so there is still something to load.
         k.file_size = 0x20000;
         k.segments.resize(1170, test_segment{0}); // 65520 bytes; the rest PT_NULL
     }},
    {"segment_not_moved", [](test_elf &k) { k.segments[0].paddr = 0x1001000; }},
    {"move_ending_at_later_source",
     [](test_elf &k) {
         // The first destination [0x1000, 0x2000) ends exactly where the second segment's source
         // and destination begin. The ranges are half-open, so touching is no overlap.
         k.segments = {{1, 0x3000, 0x1001000, 0x1000}, {1, 0x2000, 0x1002000, 0x1000}};
     }},
    {"memory_beyond_file_and_other_segment_types",
     [](test_elf &k) {
         // Memory beyond the file bytes is allowed: the check against the file's end concerns the
         // 0x2000 file bytes, not the 1 MiB in memory.
         k.segments[0].memsz = 0x100000;
         k.segments.push_back({4, 0x100000, 0, 0x1000}); // a PT_NOTE beyond the file is never read
     }},
    {"zeros_then_random", [](test_elf &k) { k.file_size = 0x8000; }, zeros_then_random},
};

class builder_accepts : public testing::TestWithParam<accepted> {};

// The counterpart of builder_refuses: the same run must end with status 0, a silent stderr, the
// image as the sole output and an empty temporary directory.
TEST_P(builder_accepts, and_writes_the_image)
{
    scratch_directory scratch(GetParam().name);
    test_elf fields = good_kernel();
    // The change comes first because it may set file_size, which contents then receives.
    GetParam().change(fields);
    build_inputs inputs;
    inputs.kernel = GetParam().contents ? make_elf(fields, GetParam().contents(fields.file_size)) : make_elf(fields);
    build_run run = run_builder(inputs, scratch);
    EXPECT_EQ(run.result.exit_code, 0) << run.result.error_text;
    EXPECT_EQ(run.result.error_text, "");
    // Comparing the whole list also catches a temporary file left beside the image.
    EXPECT_EQ(run.output_directory, std::vector<fs::path>{run.output});
    EXPECT_TRUE(run.temporary_directory.empty()) << "left " << run.temporary_directory.front();
}

INSTANTIATE_TEST_SUITE_P(edges, builder_accepts, testing::ValuesIn(accepted_kernels),
                         [](const auto &info) { return std::string(info.param.name); });

// The file names here belong to no file the test creates, so the arguments have to be judged
// before an input is opened; otherwise a different message would come out.
TEST(builder_usage, is_refused_with_exit_status_2)
{
    const std::vector<std::pair<std::vector<std::string>, std::string>> wrong = {
        {{MKBOOTIMAGE}, "no kernel"},
        {{MKBOOTIMAGE, "kernel.elf"}, "no output file (-o BOOT_IMAGE)"},
        {{MKBOOTIMAGE, "-o", "image"}, "no kernel"},
        {{MKBOOTIMAGE, "kernel.elf", "-o", "image", "--raw-payload", "payload"},
         "--raw-payload takes the place of the kernel"},
        {{MKBOOTIMAGE, "kernel.elf", "-o", "image", "--extract-offset", "lots"},
         "--extract-offset takes a number, not \"lots\""},
        {{MKBOOTIMAGE, "--help=x"}, "--help takes no value"},
        {{MKBOOTIMAGE, "kernel.elf", "-o", "image", "--verbose=yes"}, "--verbose takes no value"},
    };
    for (const auto &[arguments, message] : wrong) {
        auto result = run_program(arguments);
        EXPECT_EQ(result.exit_code, 2) << message;
        // The whole text is compared, so a second complaint or a missing hint fails the test.
        EXPECT_EQ(result.error_text, "mkbootimage: " + message + "\nTry 'mkbootimage --help'.\n");
        EXPECT_EQ(result.output_text, "");
    }
    // Help that was asked for is a success and goes to stdout, unlike the hint after an error.
    auto help = run_program({MKBOOTIMAGE, "--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.output_text.find("--raw-payload FILE"), std::string::npos);
    EXPECT_NE(help.output_text.find("Testing aids"), std::string::npos);
}

// The testing aid takes the payload bytes as they are and says so; the
// whole payload lies above the output room, so a corrupt one fails the same
// way wherever it is inflated.
TEST(builder_raw_payload, is_placed_as_given_above_the_output)
{
    scratch_directory scratch("raw_payload");
    // The bytes begin like a gzip member but are not a complete one. A builder that tried to
    // inflate or check them would fail, so success shows that they are taken as given.
    const std::vector<uint8_t> payload = {0x1f, 0x8b, 0x08, 0x00, 'n', 'o', 't', ' ', 'd', 'e', 'f', 'l', 'a'};
    write_file(scratch / "payload", payload);
    write_file(scratch / "setup.bin", make_placeholder_setup());
    // The isize option states the room the output needs, since these bytes cannot tell it. The
    // layout goes to stdout, where the test finds extract_offset.
    auto result =
        run_program({MKBOOTIMAGE, "--raw-payload", (scratch / "payload").string(), "--raw-payload-isize", "0x123456",
                     "-o", (scratch / "image").string(), "--setup", (scratch / "setup.bin").string(), "--pm-part",
                     FIXTURE_PM_PART, "--linker-script", PM_PART_LINKER_SCRIPT, "--layout", "-"});
    ASSERT_EQ(result.exit_code, 0) << result.error_text;
    EXPECT_NE(result.error_text.find("testing aid"), std::string::npos);

    auto image = read_file(scratch / "image");
    // These are payload_offset and payload_length of the Linux boot protocol's setup header.
    uint64_t payload_start = read_le(image, 0x248, 4), payload_size = read_le(image, 0x24c, 4);
    ASSERT_EQ(payload_size, payload.size());
    // The payload offset counts from the end of the setup binary, hence the 0x3e00 added to reach
    // the place in the image file.
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), image.begin() + 0x3e00 + payload_start));
    auto at = result.output_text.find("extract_offset=");
    ASSERT_NE(at, std::string::npos);
    // The 15 skips "extract_offset=". Base 0 accepts a 0x prefix, and stoull stops at the first
    // character that is no digit.
    uint64_t extract_offset = std::stoull(result.output_text.substr(at + 15), nullptr, 0);
    // The copy's payload starts at extract_offset + payload_start, which must not lie below the
    // end of the 0x123456 bytes of output room.
    EXPECT_GE(extract_offset + payload_start, 0x123456u);
    EXPECT_EQ(extract_offset % 0x1000, 0u);
}

} // namespace
} // namespace mkbootimage_test
