// Memory detection and the BIOS facts, on a fake BIOS.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/freestanding.h"
#include "machine/real_mode.h"
#include "setup/bios_facts.h"
#include "setup/setup_entry.h"
#include "tests/host/fakes/fake_physical_memory.h"
#include "tests/host/setup/fakes/fake_bios.h"
#include "tests/host/setup/fakes/fake_setup_machine.h"

namespace {

using setup::bios_regs;

// Tests the queries that fill setup_block from BIOS answers: memory size and map, configuration
// table, GSIC and keyboard. A test registers an answer for an interrupt and function, runs the
// setup routine, then checks both the block and the logged input registers. Calls start with carry
// set, so an answer fails unless it calls bios_success. The E820h answers pass their entry through
// the global e820_buffer, which SetUp clears together with the block and the fakes.
constexpr uint32_t smap = 0x534d4150;

class BiosFactsTest : public testing::Test {
protected:
    void SetUp() override
    {
        machine.reset();
        bios.reset();
        fake_memory.reset();
        setup_block = {};
        std::memset(&setup::e820_buffer, 0, sizeof setup::e820_buffer);
    }

    // An E820h BIOS with `count` ranges, answering SMAP; the continuation
    // value of the last is `last_ebx`.
    void e820_ranges(unsigned count, uint32_t last_ebx = 0)
    {
        // EBX is the index of the range asked for and comes back as the next one; with three
        // ranges it runs 0, 1, 2 and then last_ebx. Range 2 has base 0x200000, length 0x1002 and
        // type 3. The captures are copies because the answer is called after this function has
        // returned.
        bios.answer(0x15, 0xe820, [=](bios_regs &regs) {
            const uint32_t index = regs.ebx;
            setup::e820_buffer = {0x100000ull * index, 0x1000 + index, 1 + index % 5};
            regs.eax = smap;
            regs.ecx = 20;
            regs.ebx = index + 1 < count ? index + 1 : last_ebx;
            bios_success(regs);
        });
    }
};

TEST_F(BiosFactsTest, E820EntriesGoIntoTheBlockAsTheBiosGaveThem)
{
    e820_ranges(3);
    setup::memory_probe_bios();
    ASSERT_EQ(setup_block.memory_map_count, 3);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(uint64_t(setup_block.memory_map[i].base), 0x100000ull * i);
        EXPECT_EQ(uint64_t(setup_block.memory_map[i].length), 0x1000u + i);
        EXPECT_EQ(setup_block.memory_map[i].type, 1 + i % 5);
    }
    const auto calls = bios.calls_of(0x15, 0xe820);
    ASSERT_EQ(calls.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].in.eax, 0xe820u);
        EXPECT_EQ(calls[i].in.ecx, 20u);
        EXPECT_EQ(calls[i].in.edx, smap);
        EXPECT_EQ(calls[i].in.ebx, i) << "EBX continues from the previous answer";
        // ES:DI has to point at e820_buffer, which lies in the setup's own data segment.
        EXPECT_EQ(calls[i].in.es, machine.ds);
        EXPECT_EQ(calls[i].in.di, setup::segment_offset(&setup::e820_buffer));
    }
}

TEST_F(BiosFactsTest, E820ZeroContinuationWithTheFirstEntryGivesOne)
{
    // The zero continuation arrives together with a valid entry, so the entry must be counted
    // before the loop ends.
    e820_ranges(1);
    setup::memory_probe_bios();
    EXPECT_EQ(setup_block.memory_map_count, 1);
}

TEST_F(BiosFactsTest, E820StopsAt128Entries)
{
    // EBX does not return to 0 within the first 128 answers, so only the size of the map can stop
    // the loop.
    e820_ranges(1000, 999);
    setup::memory_probe_bios();
    EXPECT_EQ(setup_block.memory_map_count, 128);
    EXPECT_EQ(bios.calls_of(0x15, 0xe820).size(), 128u) << "the 129th is never asked for";
    EXPECT_EQ(uint64_t(setup_block.memory_map[127].base), 0x100000ull * 127);
}

TEST_F(BiosFactsTest, E820CarryOnTheThirdCallKeepsTwo)
{
    int calls = 0;
    bios.answer(0x15, 0xe820, [&](bios_regs &regs) {
        // EBX from the second answer was 2, promising more, so it is the carry that ends the loop
        // here; the two entries already stored stay counted.
        if (++calls == 3)
            return; // carry stays set
        setup::e820_buffer = {uint64_t(calls), 1, 1};
        regs.eax = smap;
        regs.ebx = calls;
        bios_success(regs);
    });
    setup::memory_probe_bios();
    EXPECT_EQ(setup_block.memory_map_count, 2);
}

TEST_F(BiosFactsTest, E820WithoutSmapCountsNothing)
{
    int calls = 0;
    bios.answer(0x15, 0xe820, [&](bios_regs &regs) {
        setup::e820_buffer = {0xabc, 1, 1};
        // The first answer carries the signature and is stored; the second lacks it, which throws
        // away the whole count rather than just the second entry.
        regs.eax = ++calls == 2 ? 0 : smap;
        regs.ebx = 1;
        bios_success(regs);
    });
    setup::memory_probe_bios();
    EXPECT_EQ(setup_block.memory_map_count, 0);
    EXPECT_EQ(uint64_t(setup_block.memory_map[0].base), 0xabcu) << "copied bytes stay, uncounted";
}

TEST_F(BiosFactsTest, E820FailingAtOnceLeavesTheMapEmpty)
{
    setup::memory_probe_bios();
    EXPECT_EQ(setup_block.memory_map_count, 0);
    EXPECT_EQ(bios.calls_of(0x15, 0xe820).size(), 1u);
}

// One E801h answer and the size in KiB expected from it. With carry set the registers are still
// filled in, but the result must be 0.
struct e801_case {
    bool carry;
    uint16_t ax, bx, cx, dx;
    uint32_t expected;
};

class E801Table : public BiosFactsTest, public testing::WithParamInterface<e801_case> {};

TEST_P(E801Table, MemorySizeFromE801)
{
    const e801_case c = GetParam();
    bios.answer(0x15, 0xe801, [&](bios_regs &regs) {
        regs.ax = c.ax;
        regs.bx = c.bx;
        regs.cx = c.cx;
        regs.dx = c.dx;
        if (!c.carry)
            bios_success(regs);
    });
    setup::memory_probe_bios();
    EXPECT_EQ(setup_block.e801_memory_kb, c.expected);
}

// AX counts KiB from 1 MiB up to 16 MiB, BX 64 KiB blocks above 16 MiB. AX = 0x3c00 is the full 15
// MiB, so BX is added: 0x3c00 + (0x100 << 6) = 0x7c00. With AX = 0x2000 there is a hole below 16
// MiB and BX is left out. The third row needs 32 bits: 0x3c00 + 0x3fffc0 = 0x403bc0.
INSTANTIATE_TEST_SUITE_P(
    Answers, E801Table,
    testing::Values(e801_case{false, 0x3c00, 0x0100, 0, 0, 0x7c00},
                    e801_case{false, 0x3c00, 0x0100, 0x3000, 0x0000, 0x3000}, // CX and DX replace AX and BX
                    e801_case{false, 0x1000, 0x0000, 0x3c00, 0xffff, 0x3c00 + (0xffffu << 6)},
                    e801_case{false, 0x3c01, 0x0000, 0, 0, 0}, // above 15 MiB below 16 MiB
                    e801_case{false, 0x2000, 0x0100, 0, 0, 0x2000}, e801_case{true, 0x3c00, 0x0100, 0, 0, 0}));

TEST_F(BiosFactsTest, Function88IsStoredEvenWhenItFails)
{
    bios.answer_ah(0x15, 0x88, [](bios_regs &regs) { regs.ax = 0xfc00; }); // carry left set
    setup::memory_probe_bios();
    EXPECT_EQ(setup_block.display_info.extended_memory_kb, 0xfc00);
    // E820h has no answer here and fails at its first call, so each of the three functions is
    // called once.
    ASSERT_EQ(bios.calls.size(), 3u);
    EXPECT_EQ(bios.calls[0].in.ax, 0xe820) << "E820h, E801h, 88h in this order";
    EXPECT_EQ(bios.calls[1].in.ax, 0xe801);
    EXPECT_EQ(bios.calls[2].in.ah, 0x88);
}

TEST_F(BiosFactsTest, ConfigurationTableHeadIsCopiedUpToItsLengthAndAtMost16Bytes)
{
    const std::string table = std::string("\x08\x00\xfc\x01\x00\x74\x40\x00", 8) + "AFTERWARDS-0123456789";
    // The answer's F000:E6F5 is the linear address 0xfe6f5.
    fake_memory.place(0xf0000 + 0xe6f5, table);
    bios.answer_ah(0x15, 0xc0, [](bios_regs &regs) {
        regs.es = 0xf000;
        regs.bx = 0xe6f5;
        bios_success(regs);
    });
    setup::query_bios_config_table();
    EXPECT_EQ(std::memcmp(setup_block.bios_config_table, table.data(), 8), 0) << "the length word and six bytes";
    for (unsigned i = 8; i < 16; ++i)
        EXPECT_EQ(setup_block.bios_config_table[i], 0) << i;

    // Only the memory and the block start afresh; the BIOS answer stays registered and now points
    // at the second table.
    setup_block = {};
    fake_memory.reset();
    const std::string long_table = std::string("\x20\x00", 2) + "0123456789abcdefghij";
    fake_memory.place(0xf0000 + 0xe6f5, long_table);
    setup::query_bios_config_table();
    // Length 0x20 is more than the field holds, so the copy ends after 16 bytes: the length word
    // and 14 more.
    EXPECT_EQ(std::memcmp(setup_block.bios_config_table, long_table.data(), 16), 0);
    EXPECT_EQ(fake_memory.stray_accesses, 0u);
}

TEST_F(BiosFactsTest, ConfigurationTableIsNotReadPastTheEndOfItsSegment)
{
    // The length word says 0x20 in each row, so the segment's end sets the limit: 0x10000 - 0xfff8
    // leaves 8 bytes. At 0xffff one byte is left, too few for the word.
    struct {
        uint16_t bx;
        unsigned copied; // bytes of the table in the block
    } const rows[] = {
        {0xffff, 0}, // not even the length word lies in the segment: refused
        {0xfffe, 2}, // the length word alone
        {0xfff8, 8}, // the copy stops at the segment's end
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.bx);
        setup_block = {};
        fake_memory.reset();
        bios.reset();
        const std::string table = std::string("\x20\x00", 2) + "0123456789abcdefghij";
        // The table runs on past the segment's end, to 0x10000d for the last row, so bytes copied
        // beyond the end would show up in the block.
        fake_memory.place(0xf0000 + row.bx, table);
        const uint16_t bx = row.bx;
        bios.answer_ah(0x15, 0xc0, [bx](bios_regs &regs) {
            regs.es = 0xf000;
            regs.bx = bx;
            bios_success(regs);
        });
        setup::query_bios_config_table();
        EXPECT_EQ(fake_memory.segment_limit_faults, 0u);
        EXPECT_EQ(std::memcmp(setup_block.bios_config_table, table.data(), row.copied), 0);
        for (unsigned i = row.copied; i < 16; ++i)
            EXPECT_EQ(setup_block.bios_config_table[i], 0) << i;
    }
}

TEST_F(BiosFactsTest, FailedConfigurationQueryStoresNothing)
{
    bios.answer_ah(0x15, 0xc0, [](bios_regs &regs) {
        regs.es = 0xf000;
        regs.bx = 0xe6f5;
    });
    setup::query_bios_config_table();
    for (uint8_t byte : setup_block.bios_config_table)
        EXPECT_EQ(byte, 0);
    // ES:BX looks usable, but with carry set the pointer must not be followed at all.
    EXPECT_EQ(fake_memory.reads, 0u);
}

TEST_F(BiosFactsTest, GsicStoresFourRegistersUnchecked)
{
    setup::query_gsic();
    // The registers come back as they were loaded: the function number in EAX and "GSIC" in EDX.
    // Neither answer in this test clears carry, and the values are stored all the same.
    EXPECT_EQ(setup_block.gsic_query_result[0], 0x0000e980u) << "a BIOS that touches nothing";
    EXPECT_EQ(setup_block.gsic_query_result[1], 0u);
    EXPECT_EQ(setup_block.gsic_query_result[2], 0u);
    EXPECT_EQ(setup_block.gsic_query_result[3], 0x47534943u);

    bios.answer(0x15, 0xe980, [](bios_regs &regs) {
        regs.eax = 0x11;
        regs.ebx = 0x22;
        regs.ecx = 0x33;
        regs.edx = 0x44;
    });
    setup::query_gsic();
    EXPECT_EQ(setup_block.gsic_query_result[0], 0x11u);
    EXPECT_EQ(setup_block.gsic_query_result[3], 0x44u);
}

TEST_F(BiosFactsTest, KeyboardTargetModeAndTypematicCalls)
{
    bios.answer_ah(0x16, 0x02, [](bios_regs &regs) { regs.al = 0x20; });
    setup::declare_target_mode();
    setup::query_keyboard_flags();
    setup::set_typematic_rate();
    EXPECT_EQ(setup_block.kbd_shift_flags, 0x20);
    // The indexes below follow the order of the three calls above.
    ASSERT_EQ(bios.calls.size(), 3u);
    EXPECT_EQ(bios.calls[0].interrupt, 0x15);
    EXPECT_EQ(bios.calls[0].in.ax, 0xec00);
    EXPECT_EQ(bios.calls[0].in.bx, 2) << "long mode";
    EXPECT_EQ(bios.calls[1].interrupt, 0x16);
    EXPECT_EQ(bios.calls[1].in.ah, 0x02);
    EXPECT_EQ(bios.calls[2].interrupt, 0x16);
    // AX = 0x0305 with BX = 0 asks for the shortest delay and the fastest repeat rate.
    EXPECT_EQ(bios.calls[2].in.ax, 0x0305);
    EXPECT_EQ(bios.calls[2].in.bx, 0);
}

} // namespace
