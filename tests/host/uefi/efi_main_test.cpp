// efi_main: its order, the descriptor table it loads, the move of the image
// and its failures.
#include <string.h>

#include <algorithm>

#include "arch/x86/descriptors.h"
#include "image/block_rules.h"
#include "tests/host/uefi/fakes/fake_devices.h"
#include "uefi/console.h"
#include "uefi/efi_main.h"
#include "uefi/firmware_call.h"

namespace {

// What console_print makes of a text: each "\n" preceded by "\r".
std::string on_console(const std::string &text)
{
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// Runs the real efi_main against a fake firmware and a fake machine. The default block needs no
// move, so a test changes only what its own step depends on.
class efi_main_test : public ::testing::Test {
protected:
    fake_firmware firmware;
    boot_parameter_block block{};

    void SetUp() override
    {
        firmware.install_entry(); // the slots and current_firmware_config are efi_main's to fill
        // Cleared so that a test can tell that efi_main set it.
        current_firmware_config = nullptr;
        // The fake machine and pe_image_address are globals that outlive a test; stale load counts
        // or a stale image address would leak into the next one.
        fake_machine = {};
        pe_image_address = 0;
        // A loader's block: the image at its preferred address, a text screen.
        block.header.entry_32bit_address = 0x1000000;
        // Equal to the entry address, which keeps the image in place unless a test changes one of
        // the two.
        block.header.preferred_load_address = 0x1000000;
        block.header.run_size = 0x10000;
        block.header.load_alignment = 0x1000;
        block.display_info.display_type = DISPLAY_TYPE_VGA_TEXT;
        block.display_info.text_cols = 80;
    }
    void TearDown() override
    {
        EXPECT_EQ(firmware.violations, std::vector<std::string>{});
        // Firmware calls run with CR0.TS clear, so this shows that the bit was put back on success
        // and on failure alike.
        EXPECT_EQ(simulated_cr0, simulated_cr0_with_ts);
        pe_image_address = 0;
    }
    boot_parameter_block *run() { return efi_main(&firmware_config, &block); }
    // Gives the position of the first call of that name, or the number of calls if there was none.
    // In a chain of "less than" checks a missing earlier step therefore fails, but a missing last
    // step would pass and needs its own check.
    size_t first_call(const std::string &name) const
    {
        return size_t(std::find(firmware.calls.begin(), firmware.calls.end(), name) - firmware.calls.begin());
    }
    // Host memory the firmware describes as holding the image.
    uint64_t add_image(uint64_t pages, uint64_t at_least = 0)
    {
        // Returns 0 when the host has no memory to offer in that range; callers have to test for
        // it before using the address.
        uint64_t address = firmware.add_backed_region(pages, at_least);
        if (address != 0) {
            // Changes the descriptor just added from free memory to loader code, so the fake will
            // not hand out the image's own pages.
            firmware.descriptors.back().type = uint32_t(efi_memory_type::loader_code);
            // A pattern that differs from byte to byte lets a later memcmp prove that the image
            // was really copied.
            for (uint64_t i = 0; i < pages * efi_page_size; i++)
                efi_at<uint8_t>(address)[i] = uint8_t(i * 13 + 1);
        }
        return address;
    }
};

TEST_F(efi_main_test, runs_the_steps_in_order_and_loads_its_descriptor_table_last)
{
    // The only free memory is these four pages, so the address of the table and the final memory
    // map are both known in advance.
    uint64_t low = firmware.add_backed_region(4);
    ASSERT_NE(low, 0u);
    fake_gop_device gop(800, 600);
    add_gop(firmware, gop, true);
    fake_pci_device nic(0x8086, 0x100e, 0x100);
    add_pci(firmware, nic);

    // On success efi_main hands back the same block it was given.
    ASSERT_EQ(run(), &block);

    EXPECT_EQ(current_firmware_config, &firmware_config);
    EXPECT_EQ(firmware_config.exit_boot_services, firmware.boot_services.exit_boot_services);
    EXPECT_LT(first_call("QueryMode"), first_call("Attributes")) << "display, then option ROMs";
    EXPECT_LT(first_call("Attributes"), first_call("AllocatePages")) << "then the descriptor table";
    EXPECT_LT(first_call("AllocatePages"), first_call("ExitBootServices"));
    // Also proves that ExitBootServices was called at all, which the comparison above cannot do.
    // Boot services are gone after it.
    EXPECT_EQ(firmware.calls.back(), "ExitBootServices") << "no firmware call after the exit";
    // The operand of the table load is 10 bytes: a 2-byte limit and an 8-byte base.
    EXPECT_NE(std::find(firmware.pool_requests.begin(), firmware.pool_requests.end(), 10u),
              firmware.pool_requests.end())
        << "10 bytes of pool for the descriptor";

    EXPECT_EQ(block.display_info.display_type, DISPLAY_TYPE_FIRMWARE_FRAMEBUFFER);
    EXPECT_EQ(block.display_info.text_cols, 0) << "the loader's text screen is gone";
    ASSERT_NE(block.header.extra_data_list, 0u);
    EXPECT_EQ(efi_at<extra_data_record>(block.header.extra_data_list)->type, uint32_t(EXTRA_DATA_PCI_ROM_RECORD));
    EXPECT_EQ(block.e801_memory_kb, 0x8000u);
    EXPECT_EQ(block.memory_map_count, 1) << "the table's page and the rest of the region: both usable, merged";
    EXPECT_EQ(uint64_t(block.memory_map[0].base), low);
    EXPECT_EQ(uint64_t(block.memory_map[0].length), 4 * efi_page_size);

    ASSERT_EQ(fake_machine.gdt_loads, 1);
    // The firmware's code relies on its own descriptor table while boot services run, so the new
    // one may be loaded only after the exit.
    EXPECT_TRUE(fake_machine.exited_before_load);
    // The limit is the offset of the last byte: 256 slots * 8 bytes - 1 = 0x7ff.
    EXPECT_EQ(fake_machine.loaded.limit, 0x7ff);
    EXPECT_EQ(uint64_t(fake_machine.loaded.base), low) << "the lowest fit";
    const auto *slots = efi_at<const uint64_t>(fake_machine.loaded.base);
    for (int i = 0; i < 256; i++) {
        // A selector is the slot number times 8, so these are 0x10 for code, 0x18 for data and
        // 0x20 for the task state. The loop also checks that the other slots are zero, since the
        // pages come from the firmware with unknown contents.
        uint64_t expected = i == 2   ? FLAT_CODE32_DESCRIPTOR
                            : i == 3 ? FLAT_DATA_DESCRIPTOR
                            : i == 4 ? NULL_TSS_DESCRIPTOR
                                     : 0;
        EXPECT_EQ(slots[i], expected) << "slot " << i;
    }
    EXPECT_EQ(block.header.entry_32bit_address, 0x1000000u) << "an image at its preferred address stays";
    EXPECT_EQ(firmware.console_text(), "");
}

TEST_F(efi_main_test, a_wrong_system_table_signature_stops_before_any_firmware_call)
{
    // One flipped bit is enough to make the signature wrong.
    firmware.system_table.header.signature ^= 1;
    EXPECT_EQ(run(), nullptr);
    // The configuration pointer is set before the signature is checked, so it holds even on this
    // early return.
    EXPECT_EQ(current_firmware_config, &firmware_config);
    EXPECT_EQ(firmware.calls, std::vector<std::string>{});
    EXPECT_EQ(block.display_info.display_type, DISPLAY_TYPE_VGA_TEXT) << "nothing written";
}

// One way for efi_main to fail: arrange prepares the firmware and the block, messages is the
// expected text with plain newlines, and exit_attempted tells whether ExitBootServices was
// reached.
struct failure_case {
    const char *name;
    void (*arrange)(fake_firmware &, boot_parameter_block &);
    const char *messages;
    bool exit_attempted;
};

const failure_case failure_cases[] = {
    {"no pool for the descriptor",
     [](fake_firmware &f, boot_parameter_block &) {
         f.add_backed_region(4);
         // With no display or PCI devices present, the first pool request is the one for the
         // descriptor.
         f.failing_pool_calls = {1};
     },
     "Failed to alloc mem for gdt structure\nefi_main() failed!\n", false},
    {"no pages for the table", [](fake_firmware &, boot_parameter_block &) {},
     "Failed to alloc mem for gdt\nefi_main() failed!\n", false},
    {"no room for the moved image",
     [](fake_firmware &f, boot_parameter_block &b) {
         // Four pages are room for the table, but not for the 0x10000 bytes of run_size.
         f.add_backed_region(4);
         b.header.entry_32bit_address = 0x1000200;    // not aligned: it must move
         b.header.preferred_load_address = 0x2000000; // not free, and nothing else fits run_size
     },
     "EFI stub: ERROR: Failed to allocate usable memory for kernel.\nefi_relocate_kernel() failed!\n"
     "efi_main() failed!\n",
     false},
    // The image runs in place at 0x1000000; the self-copy and the inflation
    // would overwrite the loader's initrd.
    {"an initrd in the work area",
     [](fake_firmware &f, boot_parameter_block &b) {
         f.add_backed_region(4);
         // The work area runs from 0x1000000 to 0x1010000, end excluded, so this initrd overlaps
         // it by its first byte only: the smallest overlap that must be refused.
         set_block_initrd(b, 0x100ffff, 0x1000);
     },
     "Initrd lies in the kernel's work area\nefi_main() failed!\n", false},
    {"boot services refuse to go",
     [](fake_firmware &f, boot_parameter_block &) {
         f.add_backed_region(4);
         // Refuses on every call, so trying again with a fresh memory map cannot help.
         f.exit_boot_services_hook = [](efi_handle, uint64_t) { return efi_status::invalid_parameter; };
     },
     "exit_boot() failed!\nefi_main() failed!\n", true},
    {"memory map descriptors shorter than a descriptor",
     [](fake_firmware &f, boot_parameter_block &) {
         f.add_backed_region(4);
         f.before_get_memory_map = [](fake_firmware &later) { // the table placed, the exit's map cut short
             // Earlier memory map reads, such as the one that finds room for the table, must still
             // work, so the size shrinks only once pages have been allocated. A descriptor takes
             // 40 bytes, more than the 0x20 reported from then on.
             if (!later.allocated_pages.empty())
                 later.descriptor_size = 0x20;
         };
     },
     "EFI stub: ERROR: Memory map descriptor size too small\nexit_boot() failed!\nefi_main() failed!\n", false},
};

class efi_main_failure_test : public efi_main_test, public ::testing::WithParamInterface<failure_case> {};

TEST_P(efi_main_failure_test, prints_its_step_and_returns_no_block)
{
    const failure_case &c = GetParam();
    c.arrange(firmware, block);
    EXPECT_EQ(run(), nullptr);
    // The failing step prints first and its callers add their own lines after it, so the text also
    // shows the path back out.
    EXPECT_EQ(firmware.console_text(), on_console(c.messages));
    EXPECT_EQ(firmware.call_count("ExitBootServices") > 0, c.exit_attempted);
    // The old descriptor table stays in force on failure, even when the exit itself was attempted.
    EXPECT_EQ(fake_machine.gdt_loads, 0);
}

INSTANTIATE_TEST_SUITE_P(steps, efi_main_failure_test, ::testing::ValuesIn(failure_cases), [](const auto &info) {
    std::string name = info.param.name;
    // Test names may not contain spaces; "boot services refuse to go" becomes
    // "boot_services_refuse_to_go".
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

// Where the image runs: moved to preferred_load_address unless it is its own
// T (aligned, not below 16 MiB) on a road that reserves run_size from it.
struct placement_case {
    const char *name;
    // Only the case below 16 MiB asks for a particular place.
    uint64_t at_least;     // where the image's memory is asked for (0: anywhere below 2 GiB)
    uint64_t entry_offset; // entry_32bit_address - the image's first byte
    bool pe_road;          // the firmware reserved SizeOfImage from 0x3e00 below
    bool at_preferred;     // preferred_load_address names the image itself
    // The expected outcome, which selects the set of checks at the end of the test.
    bool moved;
};

class efi_main_placement_test : public efi_main_test, public ::testing::WithParamInterface<placement_case> {};

TEST_P(efi_main_placement_test, moves_the_image_unless_it_can_run_where_it_lies)
{
    const placement_case &c = GetParam();
    // The order matters: this page is taken for the table, which leaves the free region below
    // whole for the image.
    firmware.add_backed_region(1); // the first fit, for the table
    const uint64_t image = add_image(4, c.at_least);
    // 16 pages are exactly run_size, 0x10000 bytes, so the image fits here only if nothing else
    // has taken a page.
    const uint64_t free_region = firmware.add_backed_region(16);
    ASSERT_TRUE(image != 0 && free_region != 0);
    const uint64_t entry = image + c.entry_offset;
    const uint64_t preferred = c.at_preferred ? entry : free_region;
    // Without low memory the image would be allowed to stay, and the case would test nothing.
    if (c.at_least != 0 && entry >= MIN_LOAD_ADDRESS)
        GTEST_SKIP() << "the host has no room below 16 MiB";
    // A nonzero pe_image_address selects the PE road; the fixture leaves it 0 for the handover
    // road.
    if (c.pe_road)
        pe_image_address = entry;
    block.header.entry_32bit_address = uint32_t(entry);
    block.header.preferred_load_address = preferred;
    // Less than the image's four pages, so that the byte just after the copied part can be
    // examined.
    fake_machine.image_copy_size = 0x3000;

    ASSERT_EQ(run(), &block) << firmware.console_text();
    // Looks for a reservation of all 16 pages at the free region, not merely of the part that was
    // copied.
    const bool reserved_at_preferred =
        std::find(firmware.allocated_pages.begin(), firmware.allocated_pages.end(),
                  fake_firmware::page_range{free_region, 16}) != firmware.allocated_pages.end();
    EXPECT_EQ(firmware.console_text(), "");
    // Being at the preferred address is enough to stay, even when that address is not aligned, as
    // the third case shows.
    if (!c.moved) {
        EXPECT_EQ(block.header.entry_32bit_address, uint32_t(entry)) << "runs where the loader put it";
        EXPECT_EQ(block.header.preferred_load_address, preferred);
        EXPECT_FALSE(reserved_at_preferred);
        return;
    }
    EXPECT_EQ(block.header.entry_32bit_address, uint32_t(preferred));
    EXPECT_EQ(block.header.preferred_load_address, entry) << "the address it had before the move";
    EXPECT_EQ(memcmp(efi_at<void>(preferred), efi_at<void>(entry), 0x3000), 0);
    // The source byte here is 1 by the pattern of add_image, so an equal byte would mean the copy
    // ran too far.
    EXPECT_NE(efi_at<uint8_t>(preferred)[0x3000], efi_at<uint8_t>(entry)[0x3000]) << "image_copy_size bytes only";
    EXPECT_TRUE(reserved_at_preferred) << "run_size bytes reserved at the new place";
}

// The fixture's load_alignment is 0x1000; the host's pages lie above 16 MiB
// unless asked for lower.
const placement_case placement_cases[] = {
    {"handover road aligned and reserved", 0, 0, false, false, false},
    {"handover road unaligned", 0, 0x200, false, false, true},
    {"handover road at preferred and unaligned", 0, 0x200, false, true, false},
    {"handover road below 16 MiB", 0x400000, 0, false, false, true},
    {"PE road aligned but unreserved", 0, 0, true, false, true},
};

INSTANTIATE_TEST_SUITE_P(roads, efi_main_placement_test, ::testing::ValuesIn(placement_cases), [](const auto &info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

// The PE road: the firmware placed the image at or above 4 GiB, where
// entry_32bit_address cannot name it, and the first fit lies above 4 GiB
// too: the image must still end up below 4 GiB.
TEST_F(efi_main_test, an_image_at_or_above_4_gib_is_moved_below_it)
{
    uint64_t table = firmware.add_backed_region(1);
    // Listed before the lower region so that the first fit for run_size lands above 4 GiB and has
    // to be rejected.
    uint64_t high_free = firmware.add_backed_region(16, uint64_t(6) << 30);
    uint64_t image = add_image(4, uint64_t(5) << 30);
    uint64_t low = firmware.add_backed_region(32);
    if (table == 0 || high_free == 0 || image == 0 || low == 0)
        GTEST_SKIP() << "the host has no room above 4 GiB";
    pe_image_address = image;
    // For an image at exactly 5 GiB, 0x140000000, this stores 0x40000000, so the full address must
    // come from pe_image_address.
    block.header.entry_32bit_address = uint32_t(image); // the low half, as efi_pe_entry stores it
    block.header.preferred_load_address = 0x1000000;    // not free here

    ASSERT_EQ(run(), &block);
    uint64_t moved = block.header.entry_32bit_address;
    // The exact place is left open, since the region is twice run_size; the image only has to lie
    // wholly inside it.
    EXPECT_GE(moved, low);
    EXPECT_LE(moved + 0x10000, low + 32 * efi_page_size) << "run_size inside the region below 4 GiB";
    EXPECT_EQ(block.header.preferred_load_address, image);
    EXPECT_EQ(memcmp(efi_at<void>(moved), efi_at<void>(image), fake_machine.image_copy_size), 0);
    // Exactly one release: none would leak the pages, and two would free them twice.
    EXPECT_EQ(std::count_if(firmware.freed_pages.begin(), firmware.freed_pages.end(),
                            [&](const auto &r) { return r.address == high_free; }),
              1)
        << "the first fit above 4 GiB is given back";
}

TEST_F(efi_main_test, an_image_above_4_gib_with_no_room_below_fails)
{
    // After the table's page one page is left, far short of the 16 that run_size needs.
    uint64_t low = firmware.add_backed_region(2); // the table's page, no room for the image
    uint64_t high_free = firmware.add_backed_region(16, uint64_t(6) << 30);
    uint64_t image = add_image(4, uint64_t(5) << 30);
    if (high_free == 0 || image == 0 || low == 0)
        GTEST_SKIP() << "the host has no room above 4 GiB";
    pe_image_address = image;
    block.header.entry_32bit_address = uint32_t(image);
    block.header.preferred_load_address = image; // "already there", but above 4 GiB

    EXPECT_EQ(run(), nullptr);
    // The message names the 4 GiB limit, which tells this failure from the ordinary lack of memory
    // in failure_cases.
    EXPECT_EQ(firmware.console_text(), on_console("EFI stub: ERROR: Failed to allocate memory for kernel below 4 GiB.\n"
                                                  "efi_relocate_kernel() failed!\nefi_main() failed!\n"));
}

} // namespace
