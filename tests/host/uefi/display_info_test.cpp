// The display description: which device is described, and how a pixel
// format becomes the framebuffer fields.
#include <string.h>

#include "tests/host/uefi/fakes/fake_devices.h"
#include "uefi/display_info.h"

namespace {

// One row gives the inputs of fill_pixel_layout and the fields expected from them.
struct pixel_case {
    const char *name;
    uint32_t format;
    efi_pixel_bitmask masks;
    uint32_t pixels_per_scan_line;
    uint16_t width; // read by the formats without a layout
    uint16_t depth, line_length;
    uint8_t colours[8]; // red, green, blue, reserved: size then position
};

// Line length is pixels_per_scan_line * depth / 8 where a layout exists: 1000 * 32 / 8 = 4000 for
// "bgr", whatever the width of 800. In the row with gaps, 0x0d is binary 1101, whose lowest run is
// bit 0 alone, and 0x00f0f000 gives 4 bits at 12. The depth is then 1 + 4 + 1 + 8 = 14, and 10 *
// 14 / 8 rounds down to 17. Without a layout the width counts instead: 1023 * 4 / 8 = 511. In the
// last row 0x4001 * 4 = 0x10004 keeps only 0x0004.
const pixel_case pixel_cases[] = {
    {"rgb", 0, {}, 1024, 1024, 32, 4096, {8, 0, 8, 8, 8, 16, 8, 24}},
    {"bgr", 1, {}, 1000, 800, 32, 4000, {8, 16, 8, 8, 8, 0, 8, 24}},
    {"bitmask 565", 2, {0xf800, 0x07e0, 0x001f, 0}, 800, 800, 16, 1600, {5, 11, 6, 5, 5, 0, 0, 0}},
    {"bitmask with gaps: lowest run only",
     2,
     {0x0000000d, 0x00f0f000, 0x80000000, 0xff000000},
     10,
     10,
     14,
     17,
     {1, 0, 4, 12, 1, 31, 8, 24}},
    {"bitmask all zero", 2, {}, 640, 640, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"blt only", 3, {0xff, 0xff00, 0xff0000, 0}, 1024, 1024, 4, 512, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"unknown format as blt only", 9, {}, 1024, 1023, 4, 511, {0, 0, 0, 0, 0, 0, 0, 0}},
    {"line length keeps its low 16 bits", 0, {}, 0x4001, 16, 32, 0x0004, {8, 0, 8, 8, 8, 16, 8, 24}},
};

TEST(fill_pixel_layout, gives_depth_line_length_and_colour_fields_by_format)
{
    for (const pixel_case &c : pixel_cases) {
        SCOPED_TRACE(c.name);
        display_info display;
        // A field that fill_pixel_layout leaves unwritten keeps 0x5a and fails the comparison,
        // also where 0 is expected.
        memset(&display, 0x5a, sizeof(display));
        // The width must be in place before the call, because the formats without a layout derive
        // the line length from it.
        display.fb_width = c.width;
        fill_pixel_layout(&display, c.pixels_per_scan_line, c.masks, c.format);
        EXPECT_EQ(display.fb_depth, c.depth);
        EXPECT_EQ(display.fb_line_length, c.line_length);
        // Gathered in the order of pixel_case::colours, size before position, so that one memcmp
        // covers the eight fields.
        const uint8_t colours[8] = {display.red_size,  display.red_pos,  display.green_size, display.green_pos,
                                    display.blue_size, display.blue_pos, display.rsvd_size,  display.rsvd_pos};
        EXPECT_EQ(memcmp(colours, c.colours, 8), 0)
            << int(colours[0]) << "/" << int(colours[1]) << " " << int(colours[2]) << "/" << int(colours[3]) << " "
            << int(colours[4]) << "/" << int(colours[5]) << " " << int(colours[6]) << "/" << int(colours[7]);
    }
}

// Starts each test with a dirty display record and ends it by checking that no pool is left
// allocated and nothing was printed. The tests themselves only add devices, call
// setup_display_info and look at the record.
class setup_display_info_test : public fake_firmware_test {
protected:
    boot_parameter_block block{};
    void SetUp() override
    {
        fake_firmware_test::SetUp();
        // A loader's text screen, and bytes everywhere, that must all go.
        memset(&block.display_info, 0xee, sizeof(block.display_info));
        block.display_info.display_type = DISPLAY_TYPE_VGA_TEXT;
    }
    void TearDown() override
    {
        // These checks come before the base class's TearDown, while the fake firmware is still as
        // the test left it. They hold for the failing devices as well, so error paths have to free
        // their buffers too.
        EXPECT_EQ(firmware.live_pools(), 0u) << "the handle buffers are freed";
        EXPECT_EQ(firmware.console_text(), "");
        fake_firmware_test::TearDown();
    }
    const display_info &display() const { return block.display_info; }
    // Compares the whole record as bytes, so leftovers of the 0xee fill are found in fields no
    // test names.
    bool all_zero() const
    {
        static const display_info zero{};
        return memcmp(&block.display_info, &zero, sizeof(zero)) == 0;
    }
};

TEST_F(setup_display_info_test, without_graphics_devices_clears_the_record)
{
    setup_display_info(&block);
    EXPECT_TRUE(all_zero());
}

TEST_F(setup_display_info_test, describes_a_gop_mode_completely)
{
    fake_gop_device gop(1024, 768, 0, 0x80000000);
    add_gop(firmware, gop);
    setup_display_info(&block);

    EXPECT_EQ(gop.queried_mode, 2u) << "the current mode";
    display_info expected{};
    expected.display_type = DISPLAY_TYPE_FIRMWARE_FRAMEBUFFER;
    expected.fb_width = 1024;
    expected.fb_height = 768;
    expected.fb_depth = 32;
    expected.fb_base = 0x80000000;
    // 4096 bytes per line * 768 lines.
    expected.fb_size = 3145728;
    expected.fb_line_length = 4096;
    // Red starts at bit 0 in this format, so red_pos needs no line of its own below.
    expected.red_size = expected.green_size = expected.blue_size = expected.rsvd_size = 8;
    expected.green_pos = 8;
    expected.blue_pos = 16;
    expected.rsvd_pos = 24;
    expected.fb_pages = 1;
    expected.fb_capabilities = 1;
    EXPECT_EQ(memcmp(&display(), &expected, sizeof(expected)), 0) << "every other byte stays 0";
}

TEST_F(setup_display_info_test, keeps_the_low_halves_of_base_and_resolution)
{
    // Both values overflow their fields: 70000 - 65536 = 4464 is left of the width, and the base
    // loses bit 32, leaving 0x80000000. The line length comes from the stored 4464, so it is 2232
    // and the size 2232 * 600 = 1339200.
    fake_gop_device gop(70000, 600, 3, 0x180000000);
    add_gop(firmware, gop);
    setup_display_info(&block);
    EXPECT_EQ(display().fb_base, 0x80000000u);
    EXPECT_EQ(display().fb_width, 4464);
    EXPECT_EQ(display().fb_line_length, 4464 / 2) << "blt only halves the stored width";
    EXPECT_EQ(display().fb_size, uint32_t(4464 / 2) * 600);
}

TEST_F(setup_display_info_test, prefers_the_console_gop_device)
{
    // A plain device comes first, so the console mark has to win over list order; the third shows
    // that a second console device no longer matters.
    fake_gop_device first(800, 600), second(1024, 768), third(1280, 1024);
    add_gop(firmware, first);
    add_gop(firmware, second, true);
    add_gop(firmware, third, true);
    setup_display_info(&block);
    EXPECT_EQ(display().fb_width, 1024) << "the first console handle ends the walk";
    // The third device's mode was never asked for.
    EXPECT_EQ(third.queried_mode, 0xffffffffu);
}

TEST_F(setup_display_info_test, without_a_console_gop_takes_the_first_readable_one)
{
    // The console device cannot report its mode, so its mark counts for nothing. Of the two plain
    // devices the earlier one is kept.
    fake_gop_device broken(640, 480), first(800, 600), second(1024, 768);
    broken.query_mode_fails = true;
    add_gop(firmware, broken, true);
    add_gop(firmware, first);
    add_gop(firmware, second);
    setup_display_info(&block);
    EXPECT_EQ(display().fb_width, 800);
}

TEST_F(setup_display_info_test, a_handle_whose_protocol_comes_back_null_is_passed_over)
{
    // Ahead of a working device, each would be taken if its protocol were read.
    const efi_handle null_gop = firmware.new_handle();
    firmware.add_protocol(null_gop, efi_graphics_output_protocol_guid, nullptr);
    // With the console mark this handle would be preferred to the working device if its null
    // interface were not checked.
    firmware.add_protocol(null_gop, efi_console_out_device_guid, nullptr);
    fake_gop_device gop(800, 600);
    add_gop(firmware, gop);
    setup_display_info(&block);
    EXPECT_EQ(display().fb_width, 800);

    // Removes the GOP devices so that the second half reaches the UGA search. The first half's
    // record is overwritten by the next call.
    firmware.protocols.clear();
    const efi_handle null_uga = firmware.new_handle();
    firmware.add_protocol(null_uga, efi_uga_draw_protocol_guid, nullptr);
    firmware.add_protocol(null_uga, efi_pci_io_protocol_guid, &gop); // any interface marks a PCI device
    fake_uga_device uga(1024, 768);
    // Added without the PCI mark, so the null handle ahead of it would win on preference as well
    // as on order.
    add_uga(firmware, uga);
    setup_display_info(&block);
    EXPECT_EQ(display().fb_width, 1024);
    EXPECT_EQ(display().fb_depth, 32);
}

TEST_F(setup_display_info_test, a_recorded_gop_mode_stands_when_later_handles_fail)
{
    fake_gop_device good(800, 600), broken(1024, 768);
    fake_uga_device uga(1280, 1024);
    add_gop(firmware, good);
    // The failure comes after a usable mode was recorded; it must neither erase that mode nor
    // start the UGA search, although a PCI UGA device is waiting.
    broken.query_mode_fails = true;
    add_gop(firmware, broken);
    add_uga(firmware, uga, true);
    setup_display_info(&block);
    EXPECT_EQ(display().fb_width, 800);
    EXPECT_EQ(firmware.call_count("GetMode"), 0);
    // One call learns the size of the GOP handle list and one fetches it; a UGA search would add
    // more.
    EXPECT_EQ(firmware.call_count("LocateHandle"), 2) << "no UGA query";
}

TEST_F(setup_display_info_test, a_gop_list_answered_empty_with_success_ends_the_description)
{
    fake_uga_device uga(800, 600);
    add_uga(firmware, uga, true);
    // Success with no handles is treated differently from an error: an error leads on to UGA,
    // while this answer ends the work with the cleared record, even though a usable UGA device
    // exists.
    firmware.no_handle_answer = efi_status::success;
    setup_display_info(&block);
    EXPECT_TRUE(all_zero());
    EXPECT_EQ(firmware.call_count("LocateHandle"), 1) << "no UGA query";
    EXPECT_EQ(firmware.call_count("AllocatePool"), 0);
}

TEST_F(setup_display_info_test, with_no_readable_gop_mode_falls_back_to_uga)
{
    fake_gop_device broken(640, 480);
    broken.query_mode_fails = true;
    add_gop(firmware, broken, true);
    // The plain device comes first and must give way to the first PCI one, which in turn must not
    // be replaced by the later one.
    fake_uga_device plain(800, 600), pci(1024, 768), later_pci(1280, 1024);
    add_uga(firmware, plain);
    add_uga(firmware, pci, true);
    add_uga(firmware, later_pci, true);
    setup_display_info(&block);

    display_info expected{};
    expected.display_type = DISPLAY_TYPE_FIRMWARE_FRAMEBUFFER;
    expected.fb_width = 1024;
    expected.fb_height = 768;
    expected.fb_depth = 32;
    expected.red_size = expected.green_size = expected.blue_size = expected.rsvd_size = 8;
    // UGA pixels have blue at bit 0, green at 8, red at 16 and the reserved byte at 24, the same
    // order as the "bgr" format. blue_pos therefore stays 0.
    expected.red_pos = 16;
    expected.green_pos = 8;
    expected.rsvd_pos = 24;
    EXPECT_EQ(memcmp(&display(), &expected, sizeof(expected)), 0)
        << "the first PCI device wins; base, size, line length, pages and capabilities stay 0";
}

TEST_F(setup_display_info_test, uga_without_pci_devices_takes_the_first_readable_mode)
{
    fake_uga_device broken(640, 480), first(800, 600), second(1024, 768);
    // The only PCI device fails, so its preference is lost and the earlier of the two plain
    // devices is described.
    broken.get_mode_fails = true;
    add_uga(firmware, broken, true);
    add_uga(firmware, first);
    add_uga(firmware, second);
    setup_display_info(&block);
    EXPECT_EQ(display().fb_width, 800);
    EXPECT_EQ(display().fb_height, 600);
}

TEST_F(setup_display_info_test, uga_modes_of_zero_size_describe_nothing)
{
    // GetMode succeeds here, but a 0 by 0 mode counts as no mode, with or without a PCI device.
    // Even display_type has to stay 0.
    fake_uga_device first(0, 0), second(0, 0);
    add_uga(firmware, first);
    add_uga(firmware, second, true);
    setup_display_info(&block);
    EXPECT_TRUE(all_zero());
}

TEST_F(setup_display_info_test, a_failing_handle_buffer_gives_way_to_uga)
{
    fake_gop_device gop(1024, 768);
    fake_uga_device uga(800, 600);
    add_gop(firmware, gop, true);
    add_uga(firmware, uga);
    // Only the first AllocatePool fails, which is the buffer for the GOP handles. The UGA search
    // makes its own request later and succeeds, so the working GOP console device is never
    // described.
    firmware.failing_pool_calls = {1};
    setup_display_info(&block);
    EXPECT_EQ(display().fb_width, 800);
    EXPECT_EQ(display().fb_depth, 32);
}

} // namespace
