// load_named_files over a fake volume: the name rules, back-to-back
// placement, chunked reads, and the clean-up after a failure at each step.
#include <string.h>

#include "tests/host/uefi/fakes/fake_firmware.h"
#include "tests/host/uefi/fakes/fake_volume.h"
#include "uefi/named_files.h"

namespace {

// Drives load_named_files against a fake firmware and a fake volume, then reads what the fakes
// recorded: open and close counts, read sizes, page requests, pools and console text. The fixture
// provides one backed region and the default chunk size, and load() and the expect_ helpers share
// its address and size members. A test adds its files first, then loads, then compares. The two
// plain TESTs build a new firmware and volume for each table row instead, so that no row sees what
// another left in the records.
class named_files_test : public fake_firmware_test {
protected:
    void SetUp() override
    {
        fake_firmware_test::SetUp();
        // Set here and put back in TearDown, because one test raises it to the largest value and
        // the read sizes expected elsewhere depend on the default.
        read_chunk_size = default_read_chunk_size;
        // Counted in 4 KiB pages: 1024 of them are 4 MiB, room enough for the 2.5 MiB file of the
        // chunk test.
        free_start = firmware.add_backed_region(1024);
        if (free_start == 0)
            GTEST_SKIP() << "no host memory below 2 GiB";
    }
    void TearDown() override
    {
        read_chunk_size = default_read_chunk_size;
        fake_firmware_test::TearDown();
    }

    // Both outputs start as non-zero junk, so a test that finds 0 afterwards knows that the load
    // wrote it. The default limit is the last address below 2 GiB.
    efi_status load(const char *command_line, uint64_t limit = 0x7fffffff)
    {
        address = 0xdead;
        size = 0xbeef;
        return load_named_files(&firmware.loaded_image, command_line, "initrd=", limit, &address, &size);
    }

    // Nothing of a call is left over: files, root, list and info buffers.
    void expect_nothing_held()
    {
        EXPECT_EQ(volume.files_open(), 0);
        // Compared with the opens rather than a fixed count, so the check holds for a load that
        // failed before it reached the volume too.
        EXPECT_EQ(volume.root_closes, volume.root_opens);
        EXPECT_EQ(firmware.live_pools(), 0u);
    }

    // For use after load(), whose junk values give the two zero checks their meaning. The console
    // text is compared whole, so an extra message fails the test just as a missing one does.
    void expect_failed_cleanly(efi_status status, efi_status expected, const std::string &message)
    {
        EXPECT_EQ(status, expected);
        EXPECT_EQ(firmware.console_text(), message);
        EXPECT_EQ(address, 0u);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(firmware.allocated_pages, std::vector<fake_firmware::page_range>{});
        expect_nothing_held();
    }

    fake_volume volume{firmware};
    uint64_t free_start = 0;
    uint64_t address = 0, size = 0;
};

TEST_F(named_files_test, no_named_file_takes_nothing_and_touches_no_volume)
{
    // A null command line counts as one without files, and the bare word "initrd" is no match
    // because the prefix includes the equals sign.
    for (const char *command_line : {static_cast<const char *>(nullptr), "", "quiet initrd"}) {
        EXPECT_EQ(load(command_line), efi_status::success);
        EXPECT_EQ(address, 0u);
        EXPECT_EQ(size, 0u);
    }
    EXPECT_EQ(firmware.calls, std::vector<std::string>{});
}

TEST_F(named_files_test, a_null_output_is_refused_and_the_other_left_alone)
{
    // 0x77 must survive both calls, so the null check has to come before the zeroing of the
    // outputs that other failures show.
    uint64_t other = 0x77;
    EXPECT_EQ(load_named_files(&firmware.loaded_image, "initrd=a", "initrd=", ~0ull, nullptr, &other),
              efi_status::invalid_parameter);
    EXPECT_EQ(load_named_files(&firmware.loaded_image, "initrd=a", "initrd=", ~0ull, &other, nullptr),
              efi_status::invalid_parameter);
    EXPECT_EQ(other, 0x77u);
    EXPECT_EQ(firmware.calls, std::vector<std::string>{});
}

TEST_F(named_files_test, files_lie_back_to_back_in_one_page_aligned_allocation_below_the_limit)
{
    volume.add_file(u"a", std::vector<uint8_t>{1, 2, 3});
    volume.add_file(u"empty", 0);
    volume.add_file(u"b", std::vector<uint8_t>{4, 5, 6, 7, 8});
    ASSERT_EQ(load("initrd=a initrd=empty initrd=b"), efi_status::success);
    // 3 + 0 + 5 bytes: no padding goes between files and the empty one leaves no gap, so the 4
    // that starts b follows directly on the 3 that ends a.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(address % 0x1000, 0u);
    EXPECT_EQ(firmware.allocated_pages, (std::vector<fake_firmware::page_range>{{address, 1}}));
    EXPECT_EQ(address, free_start + 1023 * 0x1000) << "the highest page of the only free region";
    // The escapes are octal, so \10 is the byte 8.
    EXPECT_EQ(memcmp(efi_at<void>(address), "\1\2\3\4\5\6\7\10", 8), 0);
    EXPECT_EQ(volume.files[1].reads, std::vector<uint64_t>{}) << "an empty file is closed unread";
    EXPECT_EQ(volume.files[1].closes, 1);
    expect_nothing_held();
}

TEST_F(named_files_test, only_empty_files_give_success_with_nothing_allocated)
{
    volume.add_file(u"e1", 0);
    volume.add_file(u"e2", 0);
    EXPECT_EQ(load("initrd=e1 initrd=e2"), efi_status::success);
    EXPECT_EQ(address, 0u);
    EXPECT_EQ(size, 0u);
    // Looks at the requests and not at the pages still held, so pages taken and given back again
    // would fail here as well.
    EXPECT_EQ(firmware.page_requests, std::vector<fake_firmware::page_range>{});
    EXPECT_EQ(volume.files[0].closes + volume.files[1].closes, 2);
    expect_nothing_held();
}

TEST(named_files, names_reach_open_by_the_name_rules)
{
    const std::u16string long_name(255, u'a');
    // Each row gives a command line and the names that must reach open, in order. A slash becomes
    // a backslash and leading separators go; a space or newline ends a name, but a tab or carriage
    // return does not. The prefix also matches inside a word, as in "xinitrd=a". Byte 0xe9 is
    // widened with its sign and arrives as 0xffe9. In the last row y is never opened.
    struct {
        std::string command_line;
        std::vector<std::u16string> names;
    } cases[] = {
        {"initrd=/EFI/boot/x.img", {u"EFI\\boot\\x.img"}},
        {"initrd=\\\\/x", {u"x"}},
        {"initrd= initrd=\ninitrd=", {u"", u"", u""}},
        {"initrd=a\tb c", {u"a\tb"}},
        {"initrd=a\rb", {u"a\rb"}},
        {"xinitrd=a", {u"a"}},
        {"initrd=\xe9", {std::u16string(1, char16_t(0xffe9))}},
        // A 263-byte name is cut to 255 units, and the search resumes inside
        // its rest; the opening pass stops at the two names the count found.
        {"initrd=" + std::string(255, 'a') + "initrd=x initrd=y", {long_name, u"x"}},
    };
    for (const auto &c : cases) {
        fake_firmware firmware;
        firmware.install();
        firmware.add_backed_region(16);
        fake_volume volume(firmware);
        for (const auto &name : c.names)
            volume.add_file(name, 0); // empty: one name may stand for several files
        uint64_t address = 0, size = 0;
        EXPECT_EQ(load_named_files(&firmware.loaded_image, c.command_line.c_str(), "initrd=", ~0ull, &address, &size),
                  efi_status::success)
            << c.command_line;
        EXPECT_EQ(volume.opened_names, c.names) << c.command_line;
        EXPECT_EQ(firmware.violations, std::vector<std::string>{});
    }
}

TEST_F(named_files_test, reads_go_in_chunks_of_read_chunk_size)
{
    const uint64_t mib = 0x100000;
    // 2.5 MiB, so the default chunk of 1 MiB gives two full reads and one of half a MiB.
    fake_file &file = volume.add_file(u"big", 5 * mib / 2);
    ASSERT_EQ(load("initrd=big"), efi_status::success);
    EXPECT_EQ(file.reads, (std::vector<uint64_t>{mib, mib, mib / 2}));
    EXPECT_EQ(memcmp(efi_at<void>(address), file.contents.data(), file.contents.size()), 0);

    firmware.allocated_pages.clear(); // a fresh region for the second load
    firmware.descriptors.clear();
    firmware.add_backed_region(1024);
    file.reads.clear();
    // No file is larger than this chunk, so a single read asks for all 0x280000 bytes.
    read_chunk_size = ~uint64_t(0); // "efi=nochunk"
    ASSERT_EQ(load("initrd=big"), efi_status::success);
    EXPECT_EQ(file.reads, std::vector<uint64_t>{5 * mib / 2});
}

TEST_F(named_files_test, short_reads_are_continued_until_the_file_is_in)
{
    fake_file &file = volume.add_file(u"f", 10000);
    // The file hands over at most 4096 bytes per read, whatever was asked. The requests therefore
    // shrink from 10000 to 5904 to 1808, which shows that the load advances by the bytes it
    // received and not by those it requested.
    file.most_per_read = 4096;
    ASSERT_EQ(load("initrd=f"), efi_status::success);
    EXPECT_EQ(file.reads, (std::vector<uint64_t>{10000, 10000 - 4096, 10000 - 8192}));
    EXPECT_EQ(memcmp(efi_at<void>(address), file.contents.data(), 10000), 0);
}

TEST_F(named_files_test, a_read_that_succeeds_without_progress_ends_the_load_as_a_failed_read)
{
    fake_file &file = volume.add_file(u"f", 100);
    // The read reports success but delivers 0 bytes. Without a check for this the loop would ask
    // for the same 100 bytes forever; the single recorded read below shows that it gives up at
    // once. The end_of_file status is the load's own, as the read itself gave no error.
    file.most_per_read = 0;
    efi_status status = load("initrd=f");
    expect_failed_cleanly(status, efi_status::end_of_file, "EFI stub: ERROR: Failed to read file\r\n");
    EXPECT_EQ(file.reads.size(), 1u);
}

TEST_F(named_files_test, a_read_failure_on_the_second_of_three_files_undoes_everything)
{
    volume.add_file(u"1", 10);
    fake_file &second = volume.add_file(u"2", 10);
    volume.add_file(u"3", 10);
    // Reads are counted from 1, so this is the first read of the second file.
    second.failing_read = 1;
    efi_status status = load("initrd=1 initrd=2 initrd=3");
    expect_failed_cleanly(status, efi_status::device_error, "EFI stub: ERROR: Failed to read file\r\n");
    // One range, because the three files share a single allocation.
    EXPECT_EQ(firmware.freed_pages.size(), 1u);
    // Includes the third file, which was opened before the reading began and so needs its close
    // although the load failed ahead of it.
    for (const auto &file : volume.files)
        EXPECT_EQ(file.closes, 1) << "each file closed exactly once";
}

TEST_F(named_files_test, an_open_failure_on_the_third_file_closes_the_first_two_and_names_the_file)
{
    volume.add_file(u"1", 10);
    volume.add_file(u"2", 10);
    efi_status status = load("initrd=1 initrd=2 initrd=/dir/missing");
    // The message shows the name as it was passed to open, with the leading slash gone and the
    // other one turned into a backslash.
    expect_failed_cleanly(status, efi_status::not_found, "Failed to open file: dir\\missing\r\n");
    // Every file is opened and measured before pages are requested, so a missing file costs no
    // allocation.
    EXPECT_EQ(firmware.page_requests, std::vector<fake_firmware::page_range>{});
}

TEST(named_files, a_failure_at_each_step_prints_its_message_and_leaves_nothing_held)
{
    // arrange runs once the 10-byte file f exists and before the load, so it can spoil any of the
    // three fakes. Pool calls count from 1: the first is the handle list, the second the info
    // buffer. The size query is meant to be refused for want of a buffer, so success there becomes
    // bad_buffer_size, while a different error is passed on as it came.
    struct step_case {
        const char *what;
        std::function<void(fake_firmware &, fake_volume &, fake_file &)> arrange;
        efi_status status;
        const char *message;
        const char *command_line = "initrd=f";
    } cases[] = {
        {"list allocation", [](fake_firmware &f, fake_volume &, fake_file &) { f.failing_pool_calls = {1}; },
         efi_status::out_of_resources, "EFI stub: ERROR: Failed to alloc mem for file handle list\r\n"},
        {"no file system on the device",
         [](fake_firmware &f, fake_volume &, fake_file &) { f.loaded_image.device_handle = f.new_handle(); },
         efi_status::unsupported, "Failed to handle fs_proto\r\n"},
        {"volume", [](fake_firmware &, fake_volume &v, fake_file &) { v.open_volume_status = efi_status::no_media; },
         efi_status::no_media, "Failed to open volume\r\n"},
        {"info size answered otherwise",
         [](fake_firmware &, fake_volume &, fake_file &file) { file.info_size_status = efi_status::device_error; },
         efi_status::device_error, "Failed to get file info size\r\n"},
        {"info size answered with success",
         [](fake_firmware &, fake_volume &, fake_file &file) { file.info_size_status = efi_status::success; },
         efi_status::bad_buffer_size, "Failed to get file info size\r\n"},
        {"info buffer", [](fake_firmware &f, fake_volume &, fake_file &) { f.failing_pool_calls = {2}; },
         efi_status::out_of_resources, "Failed to alloc mem for file info\r\n"},
        {"info cut short of FileSize", [](fake_firmware &, fake_volume &, fake_file &file) { file.short_info = 12; },
         efi_status::bad_buffer_size, "Failed to get initrd info\r\n"},
        {"info",
         [](fake_firmware &, fake_volume &, fake_file &file) {
             // The info grows once before the denial, so the pool check below also covers the
             // buffer that the retry allocated.
             file.info_grows = 1;
             file.info_status = efi_status::access_denied;
         },
         efi_status::access_denied, "Failed to get initrd info\r\n"},
        {"pages", [](fake_firmware &f, fake_volume &, fake_file &) { f.descriptors.clear(); }, efi_status::not_found,
         "EFI stub: ERROR: Failed to alloc highmem for files\r\n"},
        // Summed unchecked, these sizes come to 0x1000: one page for 0x5000
        // bytes of data.
        {"sizes that add past 2^64",
         [](fake_firmware &, fake_volume &v, fake_file &file) {
             file.contents = file_pattern(0x3000, 1);
             // Reads as 0xfffffffffffff000; adding the 0x2000 of b wraps to 0x1000, although the
             // contents come to 0x3000 + 0x2000 bytes. The load has to fail at the allocation
             // instead of taking that one page.
             file.reported_size = -uint64_t(0x1000);
             v.add_file(u"b", 0x2000);
         },
         efi_status::not_found, "EFI stub: ERROR: Failed to alloc highmem for files\r\n", "initrd=f initrd=b"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        fake_firmware firmware;
        firmware.install();
        firmware.add_backed_region(16);
        fake_volume volume(firmware);
        fake_file &file = volume.add_file(u"f", 10);
        c.arrange(firmware, volume, file);
        uint64_t address = 0xdead, size = 0xbeef;
        // The limit is the highest address there is, so a row fails through its arranged fault and
        // not for lack of memory below a ceiling.
        efi_status status = load_named_files(&firmware.loaded_image, c.command_line, "initrd=", ~0ull, &address, &size);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(firmware.console_text(), c.message);
        EXPECT_EQ(address, 0u);
        EXPECT_EQ(size, 0u);
        EXPECT_EQ(firmware.allocated_pages, std::vector<fake_firmware::page_range>{});
        EXPECT_EQ(volume.files_open(), 0);
        EXPECT_EQ(volume.root_closes, volume.root_opens);
        EXPECT_EQ(firmware.live_pools(), 0u);
        EXPECT_EQ(firmware.violations, std::vector<std::string>{});
    }
}

TEST_F(named_files_test, file_info_that_keeps_growing_is_asked_again_with_a_larger_buffer)
{
    fake_file &file = volume.add_file(u"f", 10);
    file.info_grows = 3;
    ASSERT_EQ(load("initrd=f"), efi_status::success);
    EXPECT_EQ(size, 10u);
    // One call for the size, three that find the info grown past the buffer, and one that
    // succeeds. The check after it shows that the outgrown buffers were freed.
    EXPECT_EQ(firmware.call_count("GetInfo"), 5);
    expect_nothing_held();
}

} // namespace
