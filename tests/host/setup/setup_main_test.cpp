// setup_main's order and its own steps: the header copy, old loaders'
// command line, the "debug" line, the heap end and the CPU verdict.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/freestanding.h"
#include "setup/bios_facts.h"
#include "setup/cpu.h"
#include "setup/heap.h"
#include "setup/setup_entry.h"
#include "tests/host/fakes/fake_physical_memory.h"
#include "tests/host/fakes/fake_port_io.h"
#include "tests/host/setup/fakes/fake_bios.h"
#include "tests/host/setup/fakes/fake_setup_machine.h"

namespace {

using setup::bios_regs;

// Below 1 MiB, where real-mode segments reach, and past the 64 KiB setup segment at 0x10000.
constexpr uint32_t command_line_at = 0x20000;

class SetupMainTest : public testing::Test {
protected:
    // Everything setup_main touches is global, so all of it is put back here. One test also calls
    // this in its middle to start a second boot, so it must not rely on a fresh fixture.
    void SetUp() override
    {
        machine.reset();
        bios.reset();
        fake_ports.reset();
        fake_memory.reset();
        setup_block = {};
        // Next and limit both at the start make an empty heap; setup_main has to raise the limit
        // itself.
        setup::heap_next = setup::heap_limit = setup::setup_heap_start;
        freestanding::serial_console_port = 0;
        // CPU detection keeps its results in globals; left over, they would answer for the
        // processor of the next test.
        setup::features_read = 0;
        setup::detected_cpu = {};

        // The tests edit the header where the loader left it. setup_main copies it into
        // setup_block, so changes to the block's header made before the call would be overwritten.
        boot_header &header = fake_loaded_header();
        header.header_magic = 0x53726448;
        header.load_flags = 0x81;
        header.heap_end_offset = 0xfe00;
        header.setup_move_bytes = 0x8000;
        header.entry_32bit_address = 0x100000;
        machine.stack_pointer = 0xfff0;

        // Bit 29 of the last argument says that the processor has long mode.
        machine.set_cpu("GenuineIntel", 0x000106f0, 0x178bfbff, 0, 1u << 29);
        machine.a20_on = true;
        fake_memory.fill(0x200, 4, 0);
        fake_memory.fill(0x100200, 4, 0);
        // 0x3fd is the line status register of the port at 0x3f8; bit 5 reports the transmitter as
        // empty, so printing need not wait.
        fake_ports.readers[0x3fd] = [] { return uint8_t(0x20); };
    }
    // Tests that run later in the same program would otherwise print to the serial port too.
    void TearDown() override { freestanding::serial_console_port = 0; }

    void command_line(const std::string &text, uint32_t address = command_line_at)
    {
        // The NUL is added by hand because the size of a std::string does not count it.
        fake_memory.place(address, text + '\0');
        fake_loaded_header().command_line_address = address;
    }

    void run_to_protected_mode() { EXPECT_THROW(setup::setup_main(), protected_mode_entered); }

    std::string serial_output() const
    {
        std::string text;
        // The divisor latch shares port 0x3f8 with the data register, so bytes from setting the
        // speed can be in the text. Callers therefore search it instead of comparing it whole.
        for (const port_access &access : fake_ports.writes())
            if (access.port == 0x3f8)
                text += char(access.value);
        return text;
    }
};

TEST_F(SetupMainTest, RunsTheStepsInOrderAndEntersProtectedMode)
{
    command_line("earlyprintk=serial,ttyS0,115200 debug");
    bios.answer(0x15, 0xe820, [](bios_regs &regs) {
        setup::e820_buffer = {0, 0x9fc00, 1};
        regs.eax = 0x534d4150;
        // A zero continuation value marks the last map entry, so the loop ends after one answer
        // and memory_map_count is 1.
        regs.ebx = 0;
        bios_success(regs);
    });
    run_to_protected_mode();

    // Every BIOS query and the video setup must come before cli: once protected mode is entered
    // the BIOS can no longer be called this way. Teletype output is not in the trace and is
    // checked separately.
    EXPECT_EQ(machine.trace,
              (std::vector<std::string>{"int 15 ax=ec00", "int 15 ax=e820", "int 15 ax=e801", "int 15 ax=8800",
                                        "int 16 ax=0200", "int 16 ax=0305", "int 15 ax=c000", "int 15 ax=e980",
                                        "setup_video", "cli", "lidt", "lgdt", "pm_jump"}));
    EXPECT_EQ(bios.teletype, "early console in setup code\r\n");
    EXPECT_NE(serial_output().find("early console in setup code\r\n"), std::string::npos)
        << "the serial console is set up before the first message";
    EXPECT_EQ(setup_block.memory_map_count, 1);
    EXPECT_EQ(machine.pm_entry, 0x100000u);
    EXPECT_EQ(machine.pm_block, 0x10000u + 0x40d0);
}

TEST_F(SetupMainTest, CopiesTheLoadedHeaderIntoTheBlock)
{
    boot_header &header = fake_loaded_header();
    auto *bytes = reinterpret_cast<uint8_t *>(&header);
    // Each byte depends on its offset, 0x40 at offset 0 and 0x41 at offset 1, so a short or
    // shifted copy would not compare equal. Fields that would steer the boot elsewhere are then
    // set back to plain values.
    for (size_t i = 0; i < sizeof header; ++i)
        bytes[i] = uint8_t(0x40 + i);
    header.load_flags = 0x81;
    header.command_line_address = 0; // keep the rest of the sequence plain
    header.initrd_size = 0;          // nothing handed over in the work area
    header.extra_data_list = 0;
    // A nonzero hook would be called as a far pointer in place of cli.
    header.real_mode_switch_hook[0] = header.real_mode_switch_hook[1] = 0;
    run_to_protected_mode();
    // Compared after the whole run, so this also shows that no later step altered the copy when
    // the loader gave no command line.
    EXPECT_EQ(std::memcmp(&setup_block.header, &header, sizeof header), 0);
    EXPECT_EQ(machine.pm_entry, uint32_t(header.entry_32bit_address)) << "read from the block's copy";
}

struct old_loader_case {
    uint32_t command_line_address;
    uint16_t magic;
    uint16_t offset;
    uint32_t expected;
};

// Deriving from both classes gives the parameterized test the full boot environment of
// SetupMainTest.
class OldCommandLine : public SetupMainTest, public testing::WithParamInterface<old_loader_case> {};

TEST_P(OldCommandLine, OldProtocolReferenceBecomesTheAddress)
{
    const old_loader_case &c = GetParam();
    // The low case depends on DS: 0x1000 * 16 + 0x4000 = 0x14000.
    machine.ds = 0x1000;
    fake_loaded_header().command_line_address = c.command_line_address;
    fake_old_cmdline_magic() = c.magic;
    fake_old_cmdline_offset() = c.offset;
    run_to_protected_mode();
    EXPECT_EQ(setup_block.header.command_line_address, c.expected);
}

// The boundary belongs to the high case: with setup_move_bytes at 0x8000, an offset of 0x8000
// gives 0x90000 + 0x8000 = 0x98000. The old reference counts only if the magic matches and the
// header's own address is zero.
INSTANTIATE_TEST_SUITE_P(
    Loaders, OldCommandLine,
    testing::Values(old_loader_case{0, 0xa33f, 0x4000, 0x14000},      // below setup_move_bytes: the setup segment
                    old_loader_case{0, 0xa33f, 0x8000, 0x98000},      // otherwise segment 0x9000
                    old_loader_case{0, 0xa33e, 0x4000, 0},            // no magic
                    old_loader_case{0x30000, 0xa33f, 0x4000, 0x30000} // a new-protocol address stays
                    ));

struct debug_case {
    const char *text; // null: no command line
    uint32_t address;
    bool printed;
};

class DebugLine : public SetupMainTest, public testing::WithParamInterface<debug_case> {};

TEST_P(DebugLine, PrintedForDebugNoCommandLineOrOneOutOfReach)
{
    const debug_case &c = GetParam();
    if (c.text)
        command_line(c.text, c.address);
    else
        fake_loaded_header().command_line_address = c.address;
    run_to_protected_mode();
    // The line must be the very first output, not just present somewhere.
    EXPECT_EQ(bios.teletype.find("early console in setup code\r\n") == 0, c.printed) << bios.teletype;
    if (c.address > 0xfffff) {
        // The out-of-reach text asks for a serial console, so reading it would have caused
        // accesses to these ports.
        EXPECT_TRUE(fake_ports.accesses_to(0x3f8, 0x3ff).empty()) << "a command line out of reach is not read";
    }
}

// "debug" has to be a whole word, so "debugx" does not count. 0x100000 is the first address past
// the reach and is treated like no command line: the line is printed.
INSTANTIATE_TEST_SUITE_P(CommandLines, DebugLine,
                         testing::Values(debug_case{"quiet debug", command_line_at, true},
                                         debug_case{"debugx", command_line_at, false},
                                         debug_case{"quiet", command_line_at, false}, debug_case{nullptr, 0, true},
                                         debug_case{"earlyprintk=serial", 0x100000, true}));

TEST_F(SetupMainTest, HeapEndsAtTheLoadersEndOrBelowTheStack)
{
    // The heap ends 0x200 above the header value, 0x9200, which is well below the stack's own
    // bound of 0xfff0 - 0x200.
    fake_loaded_header().heap_end_offset = 0x9000;
    run_to_protected_mode();
    EXPECT_EQ(setup::heap_limit, 0x9200u);

    SetUp();
    machine.stack_pointer = 0x9000; // the loader's heap end lies far above it
    run_to_protected_mode();
    // The lower of two bounds wins: 0x9000 - 0x200 = 0x8e00 leaves room for the stack, while the
    // loader's end would be 0xfe00 + 0x200 = 0x10000.
    EXPECT_EQ(setup::heap_limit, 0x8e00u);
    EXPECT_EQ(bios.teletype.find("WARNING"), std::string::npos);
}

TEST_F(SetupMainTest, AncientLoaderGetsAWarningAndNoHeap)
{
    // Bit 0x80, which vouches for heap_end_offset, is clear.
    fake_loaded_header().load_flags = 0x01;
    run_to_protected_mode();
    // The limit equals the heap's start, so nothing can be allocated, yet the boot goes on.
    EXPECT_EQ(setup::heap_limit, 0x50f0u);
    EXPECT_NE(bios.teletype.find("WARNING: Ancient bootloader, some functionality may be limited!\r\n"),
              std::string::npos);
}

TEST_F(SetupMainTest, UnfitProcessorHaltsBeforeAnyBiosQuery)
{
    machine.set_cpu("GenuineIntel", 0x00000f20, 0x178bfbff, 0, 0); // no long mode
    EXPECT_THROW(setup::setup_main(), machine_halted);
    EXPECT_EQ(bios.teletype, "early console in setup code\r\n"
                             "This kernel requires an x86-64 CPU, but only detected an i686 CPU.\r\n"
                             "Unable to boot - please use a kernel appropriate for your CPU.\r\n");
    // Messages are not recorded as calls, so an empty list means no query was made before the
    // halt.
    EXPECT_TRUE(bios.calls.empty());
}

// What the loader handed over inside [T, T + run_size), which the self-copy
// and the inflation overwrite, stops the setup while the BIOS can say so.
struct HandoverCase {
    // Also becomes the test's name through the generator below, so it must be unique and made of
    // letters, digits or underscores.
    const char *name;
    void (*arrange)(boot_header &);
    const char *verdict; // nullptr: the boot goes on
};

class OverwrittenHandover : public SetupMainTest, public testing::WithParamInterface<HandoverCase> {};

TEST_P(OverwrittenHandover, StopsBeforeAnyBiosQueryOrGoesOn)
{
    boot_header &header = fake_loaded_header();
    header.load_alignment = 0x1000000;
    header.run_size = 0x1376000; // T = 0x1000000, the area ends at 0x2376000
    command_line("earlyprintk=serial,ttyS0,115200 debug");
    // Runs after the common setup, so a case can replace the command line or the entry address.
    GetParam().arrange(header);
    if (GetParam().verdict == nullptr) {
        run_to_protected_mode();
        return;
    }
    EXPECT_THROW(setup::setup_main(), machine_halted);
    EXPECT_EQ(bios.teletype, std::string("early console in setup code\r\n") + GetParam().verdict);
    // A command line moved out of reach is not read, so no serial console was configured and the
    // verdict appears on the teletype alone.
    if (header.command_line_address == command_line_at)
        EXPECT_NE(serial_output().find(GetParam().verdict), std::string::npos) << "on the serial console too";
    EXPECT_TRUE(bios.calls.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Loaders, OverwrittenHandover,
    testing::Values(
        // QEMU's loader at 32 MiB: the initrd at the top of memory.
        HandoverCase{"InitrdAtTheTopOf32MiB",
                     [](boot_header &h) {
                         // Ends at 0x1fd7000, inside the area that runs to 0x2376000. An overlap
                         // is enough; the initrd need not cross the end.
                         h.initrd_address = 0x1ed7000;
                         h.initrd_size = 0x100000;
                     },
                     "Initrd lies in the kernel's work area, unable to boot...\r\n"},
        HandoverCase{"InitrdTouchingTheEnd",
                     [](boot_header &h) {
                         // The area's end is exclusive, so an initrd that starts exactly there is
                         // untouched.
                         h.initrd_address = 0x2376000;
                         h.initrd_size = 0x100000;
                     },
                     nullptr},
        // T rounded up to 4 GiB: an area beyond 32 bits is the extraction's
        // to judge, and a low command line lies outside it anyway.
        HandoverCase{"TargetAt4GiB", [](boot_header &h) { h.entry_32bit_address = 0xff000001; }, nullptr},
        HandoverCase{"AreaPast4GiB",
                     [](boot_header &h) {
                         // Already aligned, so T = 0xff000000 and the area ends at 0x100376000,
                         // past 32 bits. The initrd at 0xff800000 lies inside it, but no verdict
                         // is given here.
                         h.entry_32bit_address = 0xff000000;
                         h.initrd_address = 0xff800000;
                         h.initrd_size = 0x1000;
                     },
                     nullptr},
        // Out of the setup's reach, judged by its address alone.
        HandoverCase{"CommandLineInside", [](boot_header &h) { h.command_line_address = 0x1800000; },
                     "Command line lies in the kernel's work area, unable to boot...\r\n"},
        // A record below 1 MiB, read through FS, names one inside.
        HandoverCase{"RecordNamingOneInside",
                     [](boot_header &h) {
                         // The first field links to the next record, at 0x2000000 between
                         // 0x1000000 and 0x2376000. Nothing is placed there, so that record is
                         // judged by its address.
                         extra_data_record record{0x2000000, 0x7e, 4};
                         // 16 bytes of record header, followed by the 4 bytes of data its length
                         // field announces.
                         fake_memory.place(0x90000, std::string(reinterpret_cast<const char *>(&record), 16) + "data");
                         h.extra_data_list = 0x90000;
                     },
                     "Extra data record lies in the kernel's work area, unable to boot...\r\n"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
