// The PE road's block: the command line from the load options (UTF-16 to
// UTF-8), the "efi=" words, and build_boot_parameter_block from the header
// copy to the initrd files and every way it can fail.
#include <string.h>

#include "image/block_rules.h"
#include "tests/host/uefi/fakes/fake_firmware.h"
#include "tests/host/uefi/fakes/fake_volume.h"
#include "uefi/block_from_firmware.h"
#include "uefi/firmware_call.h"
#include "uefi/memory.h"
#include "uefi/named_files.h"

namespace {

using load_options_test = fake_firmware_test;

TEST_F(load_options_test, converts_the_first_line_to_utf8_and_reserves_by_the_counting_rule)
{
    const std::u16string high = u"\xd83d", low = u"\xde00";
    // The reservation counts each 16-bit unit alone: one byte below 0x80, two below 0x800, three
    // for the rest, plus one for the NUL. A surrogate pair thus reserves 3 + 3 + 1 = 7 bytes
    // though it needs 5. An unpaired surrogate becomes U+FFFD, which takes the three bytes
    // reserved for it. Counting stops at the newline, so a low surrogate behind it must not
    // complete a pair.
    struct {
        const char *what;
        std::vector<uint8_t> options; // LoadOptions bytes, LoadOptionsSize their count
        std::string text;
        uint64_t reserved;
    } cases[] = {
        {"no options", {}, "", 1},
        {"one byte", {'a'}, "", 1},
        {"a newline first", utf16_bytes(u"\nabc"), "", 1},
        {"7 bytes are 3 units", {'a', 0, 'b', 0, 'c', 0, 'd'}, "abc", 4},
        {"the size ends the text without a NUL", utf16_bytes(u"ab"), "ab", 3},
        {"only the first line", utf16_bytes(u"ab\ncd"), "ab", 3},
        {"a NUL ends it", utf16_bytes(std::u16string(u"a\0b", 3)), "a", 2},
        {"two and three bytes", utf16_bytes(u"\u00e9\u20ac"), "\xc3\xa9\xe2\x82\xac", 6},
        {"a surrogate pair: 4 bytes in 6 reserved", utf16_bytes(high + low), "\xf0\x9f\x98\x80", 7},
        {"a high surrogate before another unit", utf16_bytes(high + u"x"), "\xef\xbf\xbdx", 5},
        {"a low surrogate alone", utf16_bytes(low), "\xef\xbf\xbd", 4},
        {"a high surrogate as the last counted unit", utf16_bytes(high + u"\n" + low), "\xef\xbf\xbd", 4},
    };
    // The texts are not given back between cases, so the region has to hold the pages of twelve
    // cases and of the call after the loop.
    firmware.add_backed_region(16);
    for (const auto &c : cases) {
        firmware.set_load_options_bytes(c.options);
        // Cleared for each case, so that the count below covers one conversion and shows a single
        // request for pages.
        firmware.page_requests.clear();
        uint64_t reserved = 0;
        char *text = load_options_to_utf8(&firmware.loaded_image, &reserved);
        ASSERT_NE(text, nullptr) << c.what;
        EXPECT_EQ(std::string(text), c.text) << c.what;
        EXPECT_EQ(reserved, c.reserved) << c.what;
        EXPECT_EQ(efi_address(text) % 0x1000, 0u) << c.what;
        EXPECT_EQ(firmware.page_requests.size(), 1u) << c.what;
    }
    // A null address with a non-zero size must count as no options; reading the eight bytes would
    // go through a null pointer.
    firmware.loaded_image.load_options = 0;
    firmware.loaded_image.load_options_size = 8;
    uint64_t reserved = 0;
    ASSERT_NE(load_options_to_utf8(&firmware.loaded_image, &reserved), nullptr);
    EXPECT_EQ(reserved, 1u) << "absent options with a size";
}

TEST_F(load_options_test, gives_no_text_and_prints_nothing_without_memory)
{
    // No region was added, so there are no pages to hand out and the conversion has to fail.
    firmware.set_load_options(u"quiet");
    uint64_t reserved = 0x55;
    EXPECT_EQ(load_options_to_utf8(&firmware.loaded_image, &reserved), nullptr);
    // On failure the caller's count is left as it was.
    EXPECT_EQ(reserved, 0x55u);
    EXPECT_EQ(firmware.console_text(), "");
}

TEST(parse_firmware_options, nochunk_counts_only_as_a_comma_separated_word_of_the_first_efi_option)
{
    // The value starts after the first "efi=" found anywhere, even inside "xefi=", and is cut at
    // commas alone. A piece matches when it begins with "nochunk", so "nochunkier" counts, while
    // "abc nochunk" is one piece that begins with "abc".
    struct {
        const char *command_line;
        bool no_chunks;
    } cases[] = {
        {"efi=nochunk", true},
        {"quiet efi=abc,nochunk", true},
        {"efi=,,nochunkier", true},
        {"xefi=nochunk", true},
        {"efi=abc,x nochunk,nochunk", true}, // a blank does not end the value
        {"efi=abc nochunk", false},
        {"efi=abc efi=nochunk", false},
        {"efi=nochun", false},
        {"nochunk", false},
        {"", false},
    };
    for (const auto &c : cases) {
        // The parser reports through this global and leaves it alone when nothing matches, so a
        // value from the previous case would hide a failure.
        read_chunk_size = default_read_chunk_size;
        parse_firmware_options(c.command_line);
        // All bits set is a chunk larger than any file, which means one read for the whole file.
        EXPECT_EQ(read_chunk_size, c.no_chunks ? ~uint64_t(0) : default_read_chunk_size) << c.command_line;
    }
    // Put back so that later tests do not inherit the last case.
    read_chunk_size = default_read_chunk_size;
}

// --- build_boot_parameter_block -------------------------------------------------

class block_test : public ::testing::Test {
protected:
    void SetUp() override
    {
        read_chunk_size = default_read_chunk_size;
        firmware.install_entry(); // what efi_pe_entry leaves: no services copied yet
        // Every image byte up to 0x3ff non-zero, so what is not copied shows.
        for (int i = 0; i < 0x400; i++)
            firmware.image_bytes[i] = uint8_t(0x80 | i);
        // The pattern above also filled the header fields that steer the builder, so these get
        // usable values after it.
        image_header()->initrd_address_limit = 0x7fffffff;
        image_header()->extended_load_flags = EXT_LOAD_FLAG_FILES_ANY_ADDRESS;
        image_header()->extra_data_list = 0;
        low_start = firmware.add_backed_region(64);
        // A skip here keeps the test body from running, but TearDown() and its checks still run.
        if (low_start == 0)
            GTEST_SKIP() << "no host memory below 2 GiB";
    }
    void TearDown() override
    {
        read_chunk_size = default_read_chunk_size;
        EXPECT_EQ(firmware.violations, std::vector<std::string>{});
        // Whatever happened to CR0 around the firmware calls, the TS bit must be set again at the
        // end.
        EXPECT_EQ(simulated_cr0, simulated_cr0_with_ts);
    }
    boot_header *image_header()
    {
        // The header begins at its sector-count field and not at the start of the image, so the
        // cast applies from that offset.
        return reinterpret_cast<boot_header *>(firmware.image_bytes.data() + HDR_SETUP_SECTOR_COUNT);
    }
    // After a failure: no pages, pools, files or root left.
    void expect_nothing_held()
    {
        EXPECT_EQ(firmware.allocated_pages, std::vector<fake_firmware::page_range>{});
        EXPECT_EQ(firmware.live_pools(), 0u);
        EXPECT_EQ(volume.files_open(), 0);
        EXPECT_EQ(volume.root_closes, volume.root_opens);
    }

    fake_firmware firmware;
    // Built from firmware, so it must be declared after it; members are constructed in the order
    // of declaration.
    fake_volume volume{firmware};
    uint64_t low_start = 0;
};

TEST_F(block_test, the_block_holds_the_header_copy_the_pe_road_words_the_command_line_and_the_files)
{
    // The file carries a backslash path while the option below uses slashes, so the name must be
    // converted before the file is opened.
    volume.add_file(u"boot\\initrd.img", 0x2800);
    firmware.set_load_options(u"root=/dev/sda efi=nochunk initrd=/boot/initrd.img");

    boot_parameter_block *block = build_boot_parameter_block(&firmware_config);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(current_firmware_config, &firmware_config);
    // Shows that the table of boot services was copied into the configuration during the build.
    EXPECT_EQ(firmware_config.get_memory_map, firmware.boot_services.get_memory_map);
    EXPECT_EQ(firmware_config.console_out, efi_address(&firmware.console_out));
    EXPECT_EQ(firmware.console_text(), "");

    // 16 KiB, zero but for what the builder writes.
    EXPECT_EQ(efi_address(block) % 0x1000, 0u);
    // The block has to be recorded as one allocation of 4 pages, which is 16 KiB.
    EXPECT_NE(std::find(firmware.allocated_pages.begin(), firmware.allocated_pages.end(),
                        fake_firmware::page_range{efi_address(block), 4}),
              firmware.allocated_pages.end());
    // Builds the whole block by hand and compares all of its bytes, so a write to an unexpected
    // place fails the test as well.
    std::vector<uint8_t> expected(block_allocation_size, 0);
    memcpy(expected.data() + 0x200, firmware.image_bytes.data() + 0x200, 0x200);
    auto *want = reinterpret_cast<boot_parameter_block *>(expected.data());
    want->header.root_read_only = 1;
    want->header.video_mode = 0xffff;
    want->header.boot_signature = 0xaa55;
    want->header.loader_type = 0x21;
    // The addresses depend on where the pages were found, so they are taken from the result. What
    // they point to is checked separately below.
    set_block_command_line_address(*want, block_command_line_address(*block));
    set_block_initrd(*want, block_initrd_address(*block), block_initrd_size(*block));
    EXPECT_EQ(memcmp(block, expected.data(), expected.size()), 0);
    // The PE-road edge: the header bytes before 0x200 that are not set stay 0.
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(block);
    for (int offset : {0x1f1, 0x1f4, 0x1f5, 0x1f6, 0x1f7, 0x1f8, 0x1f9, 0x1fc, 0x1fd})
        EXPECT_EQ(bytes[offset], 0) << std::hex << offset;

    const char *command_line = efi_at<const char>(block_command_line_address(*block));
    EXPECT_STREQ(command_line, "root=/dev/sda efi=nochunk initrd=/boot/initrd.img");
    EXPECT_EQ(block_initrd_size(*block), 0x2800u);
    EXPECT_EQ(memcmp(efi_at<void>(block_initrd_address(*block)), volume.files[0].contents.data(), 0x2800), 0);
    EXPECT_EQ(volume.files[0].reads.size(), 1u) << "efi=nochunk applies to the files of the same block";
    // The pages stay allocated for the kernel, but pool memory used on the way must have been
    // released.
    EXPECT_EQ(firmware.live_pools(), 0u);
}

TEST_F(block_test, no_initrd_word_leaves_the_four_initrd_words_zero)
{
    firmware.set_load_options(u"quiet");
    boot_parameter_block *block = build_boot_parameter_block(&firmware_config);
    ASSERT_NE(block, nullptr);
    // Address and size are each split in two: the low 32 bits in the header, the high 32 bits
    // outside it in the block.
    EXPECT_EQ(block->header.initrd_address, 0u);
    EXPECT_EQ(block->header.initrd_size, 0u);
    EXPECT_EQ(block->initrd_address_high, 0u);
    EXPECT_EQ(block->initrd_size_high, 0u);
    // Without an "initrd=" word the volume is not touched at all.
    EXPECT_EQ(volume.root_opens, 0);
}

TEST_F(block_test, files_that_do_not_fit_below_the_limit_go_higher_when_the_header_allows)
{
    // Backs memory from 4 GiB up, which the second attempt can use.
    uint64_t high_start = firmware.add_backed_region(16, 0x100000000);
    if (high_start == 0)
        GTEST_SKIP() << "no host memory above 4 GiB";
    volume.add_file(u"big", 0x3000);
    firmware.set_load_options(u"initrd=big");
    image_header()->initrd_address_limit = 0x1000; // nothing fits below

    boot_parameter_block *block = build_boot_parameter_block(&firmware_config);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(firmware.console_text(),
              "EFI stub: ERROR: Failed to alloc highmem for files\r\nTrying to load files to higher address\r\n");
    // The file needs 3 pages and is placed at the top of the 16-page region, so it starts at page
    // 16 - 3 = 13.
    EXPECT_EQ(block_initrd_address(*block), high_start + 13 * 0x1000);
    // An address of 4 GiB or more does not fit the 32-bit header field, so its upper half must be
    // stored too.
    EXPECT_NE(block->initrd_address_high, 0u);
    EXPECT_EQ(block_initrd_size(*block), 0x3000u);
    EXPECT_EQ(volume.files[0].closes, 2) << "opened and closed by each attempt";
}

TEST(build_boot_parameter_block, failures_print_their_message_and_give_back_what_the_builder_took)
{
    // Each case breaks one thing in a setup that is otherwise complete, apart from the missing
    // file, and names the exact console text. The cases run in the order in which the builder
    // reaches the failing steps.
    struct failure_case {
        const char *what;
        std::function<void(fake_firmware &, fake_volume &, boot_header &)> arrange;
        const char *message;
    } cases[] = {
        {"no loaded-image protocol",
         [](fake_firmware &f, fake_volume &, boot_header &) { f.protocols.erase(f.protocols.begin()); },
         "Failed to get handle for LOADED_IMAGE_PROTOCOL\r\n"},
        {"no memory for the block", [](fake_firmware &f, fake_volume &, boot_header &) { f.descriptors.clear(); },
         "Failed to alloc lowmem for boot params\r\n"},
        {"no memory for the command line",
         [](fake_firmware &f, fake_volume &, boot_header &) {
             // Room for the 4 pages of the block and no more.
             f.descriptors.resize(1);
             // Five pages remain and the fifth, at offset 0x4000, is refused. The block takes the
             // first four, and the command line finds nothing. The expected text is empty because
             // load_options_to_utf8() prints no message of its own.
             f.descriptors[0].number_of_pages = 5;
             f.descriptors[0].physical_start += 0x1000; // region at a page boundary, 5 pages
             f.refused_page_addresses = {f.descriptors[0].physical_start + 0x4000};
         },
         ""},
        {"files that cannot be loaded, no second try",
         [](fake_firmware &, fake_volume &, boot_header &h) { h.extended_load_flags = 0; },
         "Failed to open file: missing\r\n"},
        {"files that cannot be loaded either time", [](fake_firmware &, fake_volume &, boot_header &) {},
         "Failed to open file: missing\r\nTrying to load files to higher address\r\nFailed to open file: missing\r\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, since the arrangement damages the firmware for good.
        fake_firmware firmware;
        firmware.install_entry();
        firmware.add_backed_region(64);
        fake_volume volume(firmware);
        volume.add_file(u"present", 10);
        // The first file exists and the second does not, so the failure comes while one file is
        // already open and has to be closed.
        firmware.set_load_options(u"initrd=present initrd=missing");
        auto *header = reinterpret_cast<boot_header *>(firmware.image_bytes.data() + HDR_SETUP_SECTOR_COUNT);
        header->initrd_address_limit = 0xffffffff;
        header->extended_load_flags = EXT_LOAD_FLAG_FILES_ANY_ADDRESS;
        // Runs last, so that a case can undo what was set up above.
        c.arrange(firmware, volume, *header);

        EXPECT_EQ(build_boot_parameter_block(&firmware_config), nullptr);
        EXPECT_EQ(firmware.console_text(), c.message);
        // Covers the block and the command line alike: when loading the files fails, both have
        // already been allocated.
        EXPECT_EQ(firmware.allocated_pages, std::vector<fake_firmware::page_range>{});
        EXPECT_EQ(firmware.live_pools(), 0u);
        EXPECT_EQ(volume.files_open(), 0);
        EXPECT_EQ(firmware.violations, std::vector<std::string>{});
    }
}

TEST_F(block_test, a_system_table_without_the_signature_ends_at_once_without_a_firmware_call)
{
    // Flipping one bit is enough to make the signature wrong while the rest of the table stays
    // usable.
    firmware.system_table.header.signature ^= 1;
    EXPECT_EQ(build_boot_parameter_block(&firmware_config), nullptr);
    // The configuration pointer is stored before the signature is checked, so it is set even on
    // this failure.
    EXPECT_EQ(current_firmware_config, &firmware_config);
    EXPECT_EQ(firmware.calls, std::vector<std::string>{});
    EXPECT_EQ(firmware_config.allocate_pool, 0u) << "no service copied from a table that is not one";
}

} // namespace
