// decompress_kernel end to end, on memory that stands for the machine's:
// gzip members built with Debian's zlib, inflated by the stage's own zlib.
#include <cstring>
#include <functional>

#include "extract/elf64.h"
#include "image/block_rules.h"
#include "tests/host/extract/extraction_fixture.h"

namespace {

using fixtures::bytes;
using fixtures::elf_file;
using fixtures::gzip_member;
using fixtures::gzip_options;
using fixtures::mixed_content;
using fixtures::pattern;

// An ELF file with no program headers and ~200 KiB of content whose matches
// reach back across the whole 32 KiB window.
const bytes &plain_kernel()
{
    static const bytes file = [] {
        bytes elf = elf_file({}, 64);
        bytes content = mixed_content(200 << 10, 1);
        elf.insert(elf.end(), content.begin(), content.end());
        return elf;
    }();
    return file;
}

const bytes &plain_member()
{
    static const bytes member = gzip_member(plain_kernel());
    return member;
}

const std::string success_text = early_console_text + decompressing_text + parsing_text + done_text;

// --- the success path -----------------------------------------------------

struct member_case {
    const char *name;
    gzip_options options;
    int64_t room_beyond_file; // output_length - file size
};

class success : public extraction_test, public ::testing::WithParamInterface<member_case> {};

TEST_P(success, inflates_prints_progress_and_returns_the_target)
{
    const member_case &c = GetParam();
    use_serial_console();
    block.header.load_flags = 0x83;
    const bytes &file = plain_kernel();

    outcome result = run(gzip_member(file, c.options), file.size() + c.room_beyond_file);

    ASSERT_FALSE(result.halted) << serial_text();
    EXPECT_EQ(result.returned, reinterpret_cast<uint64_t>(target()));
    EXPECT_EQ(serial_text(), success_text);
    EXPECT_EQ(block.header.load_flags, 0x81);
    EXPECT_EQ(0, std::memcmp(target(), file.data(), file.size())) << "e_phnum 0: the inflated file stays as it is";
    EXPECT_EQ(heap_alloc_count, 0);
    EXPECT_EQ(heap_next_free, heap()) << "the heap is empty again";
}

INSTANTIATE_TEST_SUITE_P(members, success,
                         ::testing::Values(member_case{"plain", {}, 0x1000},
                                           member_case{"named", {.name = "vmkernel.elf"}, 0x1000},
                                           member_case{"wrong_trailer", {.wrong_trailer = true}, 0x1000},
                                           member_case{"no_trailer", {.trailer = false}, 0x1000},
                                           member_case{"room_exactly_the_file", {}, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- the block ------------------------------------------------------------

class stale_data : public extraction_test, public ::testing::WithParamInterface<uint8_t> {};

TEST_P(stale_data, the_sentinel_clears_exactly_its_five_ranges_before_the_command_line_is_read)
{
    const uint8_t sentinel = GetParam();
    auto *raw = reinterpret_cast<uint8_t *>(&block);
    for (int i = 0; i < BLOCK_SIZE; ++i)
        raw[i] = uint8_t(i * 7 + 1) | 1;
    use_serial_console();
    describe_screen(3, 80, 25, 5, 24);
    block.header.load_flags = 0x83;
    block.command_line_address_high = 0x5a5a5a5a; // stale: the real address is the low half alone
    block.stale_data_sentinel = sentinel;
    const boot_parameter_block before = block;

    ASSERT_FALSE(run(plain_member()).halted);

    boot_parameter_block expected = before;
    expected.header.load_flags = 0x81;
    if (sentinel)
        for (const block_range &range : stale_data_ranges)
            std::memset(reinterpret_cast<uint8_t *>(&expected) + range.first, 0, range.length);
    // The texts end with a new line on the last row.
    expected.display_info.cursor_col = 0;
    expected.display_info.cursor_row = 24;
    for (int i = 0; i < BLOCK_SIZE; ++i)
        EXPECT_EQ(raw[i], reinterpret_cast<const uint8_t *>(&expected)[i]) << "block byte 0x" << std::hex << i;
    // With the high half cleared the set-up finds the command line.
    EXPECT_EQ(serial_text(), sentinel ? success_text : "");
}

INSTANTIATE_TEST_SUITE_P(sentinels, stale_data, ::testing::Values(uint8_t(0xff), uint8_t(0)));

// --- placing the segments ---------------------------------------------------

TEST_F(extraction_test, loadable_segments_move_to_their_physical_address_from_the_header_copies)
{
    // The first segment lands on the ELF header and the program headers.
    const bytes first = pattern(0x800, 0xa1), note = pattern(0x100, 0xb2), second = pattern(0x300, 0xc3);
    const bytes file = elf_file({{elf_segment_load, 0x1000, MIN_LOAD_ADDRESS, first, 0x800},
                                 {elf_segment_note, 0x1800, MIN_LOAD_ADDRESS + 0x3000, note, 0x100},
                                 {elf_segment_load, 0x2000, MIN_LOAD_ADDRESS + 0x900, second, 0x600}},
                                0x2300);
    use_serial_console();

    ASSERT_FALSE(run(gzip_member(file)).halted) << serial_text();

    bytes expected = file;
    std::memcpy(expected.data(), first.data(), first.size());
    std::memcpy(expected.data() + 0x900, second.data(), second.size());
    // p_memsz beyond p_filesz (0xc00-0xf00) keeps the file's bytes.
    EXPECT_EQ(bytes(target(), target() + file.size()), expected);
    EXPECT_EQ(bytes(target() + 0x3000, target() + 0x3100), bytes(0x100, 0xcc)) << "PT_NOTE is not placed";
    EXPECT_EQ(serial_text(), success_text);
}

// --- fatal errors -----------------------------------------------------------

// A member whose deflate data are cut short, and one whose first block has
// the reserved type 3 (RFC 1951 s3.2.3).
bytes truncated_member()
{
    bytes member = gzip_member(plain_kernel(), {.trailer = false});
    member.resize(member.size() / 2);
    return member;
}

bytes reserved_block_type_member() { return {0x1f, 0x8b, 8, 0, 0, 0, 0, 0, 0, 3, 0x07, 0x00, 0x00, 0x00}; }

struct run_setup {
    bytes input = plain_member();
    uint64_t output_length = extraction_test::output_room;
    uint8_t *output = extraction_test::target();
    uint8_t *heap = extraction_test::heap();
    uint64_t heap_used = 0; // as if this much of the heap were taken already
};

struct fatal_case {
    const char *name;
    std::function<void(run_setup &)> prepare;
    std::string printed_before; // the progress texts before the failure
    std::string message;
};

class fatal : public extraction_test, public ::testing::WithParamInterface<fatal_case> {};

TEST_P(fatal, prints_the_framed_message_and_halts)
{
    const fatal_case &c = GetParam();
    use_serial_console();
    run_setup setup;
    c.prepare(setup);
    if (setup.heap_used) {
        heap_next_free = setup.heap + setup.heap_used;
        heap_alloc_count = 1;
    }

    outcome result = run(setup.input, setup.output_length, setup.output, setup.heap);

    EXPECT_TRUE(result.halted);
    EXPECT_EQ(serial_text(), c.printed_before + fatal_text(c.message));
}

const std::string after_header = early_console_text + decompressing_text;
const bytes not_elf(200, 'x');
const size_t too_many_segments = (EXTRACTION_HEAP_SIZE + 55) / 56; // 1171: one more than the heap holds

INSTANTIATE_TEST_SUITE_P(
    table, fatal,
    ::testing::Values(
        // What the loaded image found before the self-copy, reported once
        // the console is open and before anything else is checked.
        fatal_case{"initrd_in_the_work_area",
                   [](run_setup &s) {
                       handover_verdict = 1;
                       s.output += 0x1000; // before the target's own check
                   },
                   early_console_text, "Initrd lies in the kernel's work area"},
        fatal_case{"extra_data_in_the_work_area", [](run_setup &) { handover_verdict = 3; }, early_console_text,
                   "Extra data record lies in the kernel's work area"},
        fatal_case{"target_off_by_4k", [](run_setup &s) { s.output += 0x1000; }, early_console_text,
                   "Destination address inappropriately aligned"},
        fatal_case{"target_off_by_1m", [](run_setup &s) { s.output += 0x100000; }, early_console_text,
                   "Destination address inappropriately aligned"},
        fatal_case{"heap_above_0x3fffffffffff",
                   [](run_setup &s) { s.heap = reinterpret_cast<uint8_t *>(0x400000000000); }, early_console_text,
                   "Destination address too large"},
        fatal_case{"no_room_for_z_stream", [](run_setup &s) { s.heap_used = EXTRACTION_HEAP_SIZE - 0x40; },
                   after_header, "Out of memory while allocating z_stream"},
        fatal_case{"no_room_for_inflate_state", [](run_setup &s) { s.heap_used = EXTRACTION_HEAP_SIZE - 0x400; },
                   after_header, "Out of memory while allocating workspace"},
        // Both allocations come before the header is looked at.
        fatal_case{"no_room_for_inflate_state_before_the_header",
                   [](run_setup &s) {
                       s.heap_used = EXTRACTION_HEAP_SIZE - 0x400;
                       s.input.resize(9);
                   },
                   after_header, "Out of memory while allocating workspace"},
        fatal_case{"no_room_for_z_stream_before_the_header",
                   [](run_setup &s) {
                       s.heap_used = EXTRACTION_HEAP_SIZE - 0x40;
                       s.input[0] = 0;
                   },
                   after_header, "Out of memory while allocating z_stream"},
        fatal_case{"nine_bytes", [](run_setup &s) { s.input.resize(9); }, after_header, "Not a gzip file"},
        fatal_case{"wrong_magic", [](run_setup &s) { s.input[1] = 0x8c; }, after_header, "Not a gzip file"},
        fatal_case{"not_deflate", [](run_setup &s) { s.input[2] = 7; }, after_header, "Not a gzip file"},
        fatal_case{"name_without_nul",
                   [](run_setup &s) { s.input = {0x1f, 0x8b, 8, 0x08, 0, 0, 0, 0, 0, 3, 'v', 'm', 'k'}; }, after_header,
                   "header error"},
        fatal_case{"name_ends_the_input",
                   [](run_setup &s) { s.input = {0x1f, 0x8b, 8, 0x08, 0, 0, 0, 0, 0, 3, 'v', 'm', 0}; }, after_header,
                   "read error"},
        fatal_case{"header_only", [](run_setup &s) { s.input.resize(10); }, after_header, "read error"},
        fatal_case{"truncated_deflate_data", [](run_setup &s) { s.input = truncated_member(); }, after_header,
                   "read error"},
        fatal_case{"corrupt_deflate_data", [](run_setup &s) { s.input = reserved_block_type_member(); }, after_header,
                   "uncompression error"},
        fatal_case{"output_beyond_its_room", [](run_setup &s) { s.output_length = plain_kernel().size() - 1; },
                   after_header, "uncompression error"},
        fatal_case{"not_elf", [](run_setup &s) { s.input = gzip_member(not_elf); }, after_header,
                   "Kernel is not a valid ELF file"},
        fatal_case{"program_headers_beyond_the_heap",
                   [](run_setup &s) {
                       bytes elf = elf_file({}, 64);
                       reinterpret_cast<elf64_header *>(elf.data())->e_phnum = uint16_t(too_many_segments);
                       s.input = gzip_member(elf);
                   },
                   after_header + parsing_text, "Failed to allocate space for phdrs"}),
    [](const auto &info) { return std::string(info.param.name); });

// A command line that lay in the work area may be overwritten by now: it is
// not parsed for a serial port, and the verdict goes to the screen alone.
TEST_F(extraction_test, a_command_line_in_the_work_area_is_not_parsed)
{
    use_serial_console();
    describe_screen(3, 80, 25, 0, 0);
    handover_verdict = 2; // the command line

    EXPECT_TRUE(run(plain_member()).halted);
    EXPECT_EQ(serial_text(), "");
    std::string screen;
    for (int y = 0; y < 25; ++y)
        for (int x = 0; x < 80; ++x)
            screen += char(character(colour_text, 80, x, y));
    EXPECT_NE(screen.find("Command line lies in the kernel's work area"), std::string::npos);
}

} // namespace
