// The look at what a loader handed over before the self-copy: an initrd, a
// command line or an extra data record inside the work area [T, T + run_size)
// is found at its very edges, and nothing inside the area is ever read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "extract/extraction.h"
#include "image/work_area.h"
#include "tests/host/fakes/fake_physical_memory.h"

namespace {

constexpr uint64_t area_start = 0x1000000;
constexpr uint64_t area_end = 0x2376000; // the 14 MB test kernel's run_size above T

std::string record_bytes(uint64_t next, uint32_t len)
{
    extra_data_record header{next, 0x7e, len};
    std::string bytes(reinterpret_cast<const char *>(&header), sizeof header);
    return bytes + std::string(std::min<uint32_t>(len, 64), 'r');
}

struct handover_case {
    const char *name;
    std::function<void(boot_parameter_block &)> arrange;
    overwritten_handover expected;
};

class handover_check : public ::testing::TestWithParam<handover_case> {
protected:
    void SetUp() override { fake_memory.reset(); }
    boot_parameter_block block{};
};

TEST_P(handover_check, finds_what_lies_in_the_work_area_without_reading_it)
{
    const handover_case &c = GetParam();
    c.arrange(block);
    EXPECT_EQ(overwritten_handover(check_handover_before_copy(&block, area_start, area_end)), c.expected);
    // Nothing is placed inside the area: a read there would be stray.
    EXPECT_EQ(fake_memory.stray_accesses, 0u);
}

void initrd(boot_parameter_block &block, uint64_t address, uint64_t size) { set_block_initrd(block, address, size); }

void command_line(boot_parameter_block &block, uint64_t address, const std::string &text)
{
    fake_memory.place(address, text);
    set_block_command_line_address(block, address);
}

void record(uint64_t address, uint64_t next, uint32_t len) { fake_memory.place(address, record_bytes(next, len)); }

const handover_case cases[] = {
    {"nothing handed over", [](boot_parameter_block &) {}, overwritten_handover::none},
    // The initrd at each edge of the area.
    {"initrd touching the start", [](auto &b) { initrd(b, 0xff0000, 0x10000); }, overwritten_handover::none},
    {"initrd one byte over the start", [](auto &b) { initrd(b, 0xff0000, 0x10001); }, overwritten_handover::initrd},
    {"initrd on the last byte", [](auto &b) { initrd(b, area_end - 1, 0x1000); }, overwritten_handover::initrd},
    {"initrd touching the end", [](auto &b) { initrd(b, area_end, 0x400000); }, overwritten_handover::none},
    {"initrd covering the area", [](auto &b) { initrd(b, 0x800000, 0x2000000); }, overwritten_handover::initrd},
    {"initrd of size 0 inside", [](auto &b) { initrd(b, 0x1800000, 0); }, overwritten_handover::none},
    {"initrd whose end wraps", [](auto &b) { initrd(b, 0x3000000, ~uint64_t(0)); }, overwritten_handover::none},
    {"initrd above 4 GiB by its high half", [](auto &b) { initrd(b, 0x101800000, 0x1000); },
     overwritten_handover::none},
    // A loader that copied the image's first sector: the high half is stale.
    {"initrd with a stale high half",
     [](auto &b) {
         initrd(b, 0x101800000, 0x1000);
         b.stale_data_sentinel = 1;
     },
     overwritten_handover::initrd},
    // The command line up to its NUL.
    {"command line ending just below", [](auto &b) { command_line(b, area_start - 4, std::string("abc", 4)); },
     overwritten_handover::none},
    {"command line running into the area", [](auto &b) { command_line(b, area_start - 3, "abc"); },
     overwritten_handover::command_line},
    {"command line starting inside", [](auto &b) { set_block_command_line_address(b, area_start + 0x1000); },
     overwritten_handover::command_line},
    {"command line starting at the end", [](auto &b) { command_line(b, area_end, std::string("console=ttyS0", 14)); },
     overwritten_handover::none},
    // Every record of the list, by its address and its length.
    {"records below and above",
     [](auto &b) {
         b.header.extra_data_list = 0x90000;
         record(0x90000, area_end + 0x100, 8);
         record(area_end + 0x100, 0, 8);
     },
     overwritten_handover::none},
    {"record ending at the start",
     [](auto &b) {
         b.header.extra_data_list = area_start - 0x40;
         record(area_start - 0x40, 0, 0x30);
     },
     overwritten_handover::none},
    {"record one byte over the start",
     [](auto &b) {
         b.header.extra_data_list = area_start - 0x40;
         record(area_start - 0x40, 0, 0x31);
     },
     overwritten_handover::extra_data},
    {"record header across the start", [](auto &b) { b.header.extra_data_list = area_start - 8; },
     overwritten_handover::extra_data},
    {"second record inside",
     [](auto &b) {
         b.header.extra_data_list = 0x90000;
         record(0x90000, area_start + 0x2000, 8);
     },
     overwritten_handover::extra_data},
    // A list that never ends is walked no further than a bound.
    {"record linked to itself",
     [](auto &b) {
         b.header.extra_data_list = 0x90000;
         record(0x90000, 0x90000, 8);
     },
     overwritten_handover::none},
    {"two records linked in a cycle",
     [](auto &b) {
         b.header.extra_data_list = 0x90000;
         record(0x90000, area_end + 0x100, 8);
         record(area_end + 0x100, 0x90000, 8);
     },
     overwritten_handover::none},
    // Only the first 4 GiB are sure to be mapped: nothing at or above is read.
    {"record at 4 GiB linking into the area",
     [](auto &b) {
         b.header.extra_data_list = uint64_t(1) << 32;
         record(uint64_t(1) << 32, area_start + 0x100, 8);
     },
     overwritten_handover::none},
    {"record header across 4 GiB",
     [](auto &b) {
         b.header.extra_data_list = (uint64_t(1) << 32) - 8;
         record((uint64_t(1) << 32) - 8, area_start + 0x100, 8);
     },
     overwritten_handover::none},
    // The first thing found is the one reported.
    {"initrd before command line",
     [](auto &b) {
         initrd(b, area_start, 0x1000);
         set_block_command_line_address(b, area_start + 0x1000);
     },
     overwritten_handover::initrd},
};

INSTANTIATE_TEST_SUITE_P(edges, handover_check, ::testing::ValuesIn(cases), [](const auto &info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

// The setup reaches only the first MiB: what lies beyond is the extraction's
// to judge, never a verdict of its own.
TEST(handover_check_reach, bytes_out_of_reach_give_no_verdict)
{
    struct first_kilobyte {
        bool read(uint64_t address, void *destination, uint32_t size) const
        {
            if (address + size > 0x400)
                return false;
            std::memset(destination, 'x', size);
            return true;
        }
    } memory;
    boot_parameter_block block{};
    set_block_command_line_address(block, 0x800); // no NUL in reach
    block.header.extra_data_list = 0x900;
    EXPECT_EQ(find_overwritten_handover(block, area_start, area_end, memory), overwritten_handover::none);
}

// The setup's width: low halves and records below 4 GiB only.
TEST(handover_check_reach, thirty_two_bits_stop_at_a_record_beyond_4_gib)
{
    struct everything {
        bool read(uint32_t, void *destination, uint32_t size) const
        {
            std::memset(destination, 0, size);
            return true;
        }
    } memory;
    boot_parameter_block block{};
    block.header.extra_data_list = uint64_t(1) << 32 | area_start; // would wrap into the area
    EXPECT_EQ(find_overwritten_handover<uint32_t>(block, area_start, area_end, memory), overwritten_handover::none);
    block.header.extra_data_list = area_start;
    EXPECT_EQ(find_overwritten_handover<uint32_t>(block, area_start, area_end, memory),
              overwritten_handover::extra_data);
}

// The setup's walk is bounded too: a record that links to itself.
TEST(handover_check_reach, thirty_two_bits_stop_on_a_self_linked_record)
{
    struct self_linked {
        uint32_t reads = 0;
        bool read(uint32_t address, void *destination, uint32_t size)
        {
            ++reads;
            extra_data_record header{address, 0x7e, 8};
            std::memcpy(destination, &header, std::min<uint32_t>(size, sizeof header));
            return true;
        }
    } memory;
    boot_parameter_block block{};
    block.header.extra_data_list = 0x90000;
    EXPECT_EQ(find_overwritten_handover<uint32_t>(block, area_start, area_end, memory), overwritten_handover::none);
    EXPECT_EQ(memory.reads, extra_data_record_limit);
}

TEST(extraction_target, rounds_up_to_the_alignment_and_never_below_16_mib)
{
    EXPECT_EQ(extraction_target(0x100000, 0x1000000), 0x1000000u);
    EXPECT_EQ(extraction_target(0x1000001, 0x1000000), 0x2000000u);
    EXPECT_EQ(extraction_target(0x300000, 0x200000), 0x1000000u);
    EXPECT_EQ(extraction_target(0x80000000, 0x1000000), 0x80000000u);
    EXPECT_EQ(extraction_target(0x100000001, 0x200000), 0x100200000u) << "64-bit addresses, 32-bit alignment";
}

} // namespace
