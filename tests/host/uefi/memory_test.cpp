// The memory map and page placement: buffer growth, first fit in map order,
// highest fit below a limit, refusals, and the move of the image.
#include <string.h>

#include "tests/host/uefi/fakes/fake_firmware.h"
#include "uefi/memory.h"

namespace {

using memory_test = fake_firmware_test;
using page_range = fake_firmware::page_range;
constexpr efi_memory_type free_memory = efi_memory_type::conventional_memory;

// The default type lets a table write a free region as {start, pages}; the second number counts
// pages, not bytes.
struct region {
    uint64_t start;
    uint64_t pages;
    efi_memory_type type = free_memory;
};

// Keeps the order given, since first fit depends on it. The regions are addresses with no memory
// behind them, so a test may only have them allocated, never written.
void describe(fake_firmware &firmware, const std::vector<region> &regions)
{
    for (const auto &r : regions)
        firmware.add_region(r.start, r.pages, r.type);
}

TEST_F(memory_test, page_count_rounds_every_partial_page_up)
{
    struct {
        uint64_t size, pages;
    } cases[] = {{0, 0}, {1, 1}, {0x1000, 1}, {0x1001, 2}, {0x4000, 4}, {0x7fffffff, 0x80000}};
    for (const auto &c : cases)
        EXPECT_EQ(page_count(c.size), c.pages) << std::hex << c.size;
}

TEST_F(memory_test, fetch_memory_map_grows_its_buffer_until_the_map_fits)
{
    // 32 descriptors of 0x30 bytes need 0x600; each GetMemoryMap after the
    // first adds two more, so the second buffer (0x628) is short by 0x38.
    for (int i = 0; i < 32; i++)
        firmware.add_region(0x100000 * (i + 1), 1, efi_memory_type::boot_services_data);
    // calls++ is 1 only during the second call, so the map grows once, from 32 to 34 descriptors
    // (0x660 bytes). Each new buffer is the size last asked for plus 0x28: 0x600 gives 0x628,
    // 0x660 gives 0x688, and the third call fits.
    firmware.before_get_memory_map = [calls = 0](fake_firmware &f) mutable {
        if (calls++ == 1)
            for (int i = 0; i < 2; i++)
                f.add_region(0x80000000 + 0x1000 * i, 1);
    };

    efi_memory_descriptor *map = nullptr;
    uint64_t map_size = 0, descriptor_size = 0, key = 0;
    uint32_t version = 0;
    ASSERT_EQ(fetch_memory_map(&map, &map_size, &descriptor_size, &version, &key), efi_status::success);
    EXPECT_EQ(firmware.get_memory_map_buffer_sizes, (std::vector<uint64_t>{0x528, 0x628, 0x688}));
    EXPECT_EQ(firmware.pool_requests, (std::vector<uint64_t>{0x528, 0x628, 0x688}));
    EXPECT_EQ(map_size, 0x660u);
    EXPECT_EQ(descriptor_size, 0x30u);
    EXPECT_EQ(version, 1u);
    EXPECT_EQ(key, firmware.map_key);
    EXPECT_EQ(descriptor_at(map, descriptor_size, 33)->physical_start, 0x80001000u);
    EXPECT_EQ(firmware.live_pools(), 1u) << "only the map's buffer is held, by the caller";
    EXPECT_EQ(firmware.pools.count(efi_address(map)), 1u);
}

TEST_F(memory_test, fetch_memory_map_failures_hold_no_pool_and_pass_the_status_up)
{
    efi_memory_descriptor *map = nullptr;
    uint64_t map_size = 0, descriptor_size = 0;
    // The pool call fails before there is a buffer, so GetMemoryMap is not reached; the count of 1
    // at the end comes from the second half alone.
    firmware.failing_pool_calls = {1};
    EXPECT_EQ(fetch_memory_map(&map, &map_size, &descriptor_size, nullptr, nullptr), efi_status::out_of_resources);
    firmware.failing_pool_calls = {};
    firmware.get_memory_map_failure = efi_status::device_error;
    EXPECT_EQ(fetch_memory_map(&map, &map_size, &descriptor_size, nullptr, nullptr), efi_status::device_error);
    EXPECT_EQ(firmware.live_pools(), 0u);
    EXPECT_EQ(firmware.call_count("GetMemoryMap"), 1);
}

// One row for either placement routine: the map in firmware order, the addresses AllocatePages
// refuses, the request and the outcome. address counts only with success; requests is the exact
// list of AllocatePages calls, so a needless or reordered attempt fails the row too.
struct placement_case {
    const char *what;
    std::vector<region> map;
    std::set<uint64_t> refused;
    uint64_t size, alignment;
    efi_status status;
    uint64_t address;
    std::vector<page_range> requests;
};

// Callers set address to 0xdead before the routine runs. That is what lets a failing row prove
// that the output was not written.
void run_placement(fake_firmware &firmware, const placement_case &c, efi_status status, uint64_t address)
{
    EXPECT_EQ(status, c.status) << c.what;
    if (c.status == efi_status::success)
        EXPECT_EQ(address, c.address) << std::hex << c.what;
    else
        EXPECT_EQ(address, 0xdeadu) << c.what << ": the output is untouched";
    EXPECT_EQ(firmware.page_requests, c.requests) << c.what;
    EXPECT_EQ(firmware.live_pools(), 0u) << c.what << ": the map is freed";
}

TEST(alloc_pages_lowest, takes_the_first_fitting_region_in_map_order)
{
    const efi_memory_type loader = efi_memory_type::loader_data;
    // Alignments 0 and 1 act as page alignment. In the row of passed-over regions 0x3001 bytes
    // need 4 pages at a multiple of 0x2000: 0x200000 has only 3 pages, and 0x301000 rounds up to
    // 0x302000, which leaves 3 of its 4. The rounding row goes from 0x1234000 to 0x2000000 and
    // fits because that region ends at 0x4000000.
    const placement_case cases[] = {
        {"a region at 0 never yields 0", {{0, 16}}, {}, 0x4000, 1, efi_status::success, 0x1000, {{0x1000, 4}}},
        {"alignment rounds the start up",
         {{0x1234000, 0x2dcc}},
         {},
         0x1000000,
         0x1000000,
         efi_status::success,
         0x2000000,
         {{0x2000000, 0x1000}}},
        {"map order beats address order: above 4 GiB first",
         {{0x100000000, 256}, {0x200000, 256}},
         {},
         0x10000,
         0,
         efi_status::success,
         0x100000000,
         {{0x100000000, 16}}},
        {"used, too small and misaligned-out regions are passed over",
         {{0x100000, 64, loader}, {0x200000, 3}, {0x301000, 4}, {0x400000, 8}},
         {},
         0x3001,
         0x2000,
         efi_status::success,
         0x400000,
         {{0x400000, 4}}},
        {"a refusal moves on to the next region of the same map",
         {{0x100000, 4}, {0x200000, 4}},
         {0x100000},
         0x1000,
         0,
         efi_status::success,
         0x200000,
         {{0x100000, 1}, {0x200000, 1}}},
        {"every candidate refused", {{0x100000, 4}}, {0x100000}, 0x1000, 0, efi_status::not_found, 0, {{0x100000, 1}}},
        {"no free region", {{0x100000, 64, loader}}, {}, 0x1000, 0, efi_status::not_found, 0, {}},
    };
    for (const auto &c : cases) {
        // A new firmware for every row, since AllocatePages changes the map and the logs would run
        // on. There is no fixture here to check violations at the end, so the loop does it.
        fake_firmware firmware;
        firmware.install();
        describe(firmware, c.map);
        firmware.refused_page_addresses = c.refused;
        uint64_t address = 0xdead;
        efi_status status = alloc_pages_lowest(c.size, c.alignment, &address);
        run_placement(firmware, c, status, address);
        EXPECT_EQ(firmware.violations, std::vector<std::string>{});
    }
}

TEST(alloc_pages_highest_below, takes_the_highest_fit_whose_end_stays_at_or_below_the_limit)
{
    struct highest_case {
        placement_case placement;
        uint64_t limit;
    };
    const uint64_t no_limit = ~uint64_t(0);
    // First row: 0x7fffffff - 0x1800 is 0x7fffe7ff, aligned down to 0x7fffe000. The bytes end at
    // 0x7ffff800, within the limit, though the second page runs on to 0x80000000; subtracting
    // whole pages would give 0x7fffd000 instead. Refusal row: 0x200000 - 0x3000 is 0x1fd000, and
    // once that is refused it becomes the new limit, giving 0x1fa000. Alignment row: 0x500000 -
    // 0x1000 is 0x4ff000, aligned down to 0x400000.
    const highest_case cases[] = {
        {{"the size ends at 0x7ffff800, below the limit",
          {{0x100000, 0x80000}},
          {},
          0x1800,
          0x1000,
          efi_status::success,
          0x7fffe000,
          {{0x7fffe000, 2}}},
         0x7fffffff},
        {{"the highest region wins whatever its place in the map",
          {{0x200000, 16}, {0x1000000, 16}, {0x400000, 16}},
          {},
          0x2000,
          0,
          efi_status::success,
          0x100e000,
          {{0x100e000, 2}}},
         no_limit},
        {{"a region wholly above the limit is passed over",
          {{0x200000, 16}, {0x100000000, 16}},
          {},
          0x1000,
          0,
          efi_status::success,
          0x20f000,
          {{0x20f000, 1}}},
         0xffffffff},
        {{"a refused candidate lowers the limit for the next",
          {{0x100000, 256}},
          {0x1fd000},
          0x3000,
          0,
          efi_status::success,
          0x1fa000,
          {{0x1fd000, 3}, {0x1fa000, 3}}},
         no_limit},
        {{"refusals run out after every candidate",
          {{0x100000, 3}},
          {0x100000, 0x101000, 0x102000},
          0x1000,
          0,
          efi_status::not_found,
          0,
          {{0x102000, 1}, {0x101000, 1}, {0x100000, 1}}},
         no_limit},
        {{"alignment above a page",
          {{0x100000, 0x400}},
          {},
          0x1000,
          0x200000,
          efi_status::success,
          0x400000,
          {{0x400000, 1}}},
         no_limit},
        {{"address 0 is never a candidate", {{0, 1}}, {}, 0x1000, 0, efi_status::not_found, 0, {}}, no_limit},
    };
    for (const auto &c : cases) {
        fake_firmware firmware;
        firmware.install();
        describe(firmware, c.placement.map);
        firmware.refused_page_addresses = c.placement.refused;
        uint64_t address = 0xdead;
        efi_status status = alloc_pages_highest_below(c.placement.size, c.placement.alignment, &address, c.limit);
        run_placement(firmware, c.placement, status, address);
        EXPECT_EQ(firmware.violations, std::vector<std::string>{});
    }
}

TEST_F(memory_test, placement_reads_the_map_at_the_firmware_stride)
{
    // With a stride of 0x40 a reader using the record size (0x28) would see
    // the second descriptor in the first one's slack.
    firmware.descriptor_size = 0x40;
    describe(firmware, {{0x100000, 1, efi_memory_type::loader_data}, {0x300000, 4}});
    uint64_t low = 0, high = 0;
    EXPECT_EQ(alloc_pages_lowest(0x1000, 0, &low), efi_status::success);
    EXPECT_EQ(low, 0x300000u);
    EXPECT_EQ(alloc_pages_highest_below(0x1000, 0, &high, ~uint64_t(0)), efi_status::success);
    // The first allocation took the page at 0x300000, which leaves 0x301000 to 0x304000; the last
    // page of that is 0x303000.
    EXPECT_EQ(high, 0x303000u);
}

TEST_F(memory_test, placement_fails_with_the_map_status_when_the_map_cannot_be_read)
{
    describe(firmware, {{0x100000, 16}});
    firmware.get_memory_map_failure = efi_status::device_error;
    uint64_t address = 0;
    EXPECT_EQ(alloc_pages_lowest(0x1000, 0, &address), efi_status::device_error);
    EXPECT_EQ(alloc_pages_highest_below(0x1000, 0, &address, ~uint64_t(0)), efi_status::device_error);
    EXPECT_EQ(firmware.call_count("AllocatePages"), 0);
}

TEST_F(memory_test, free_pages_rounded_frees_whole_pages_and_nothing_for_size_0)
{
    describe(firmware, {{0x100000, 16}});
    // Two pages is what 0x1001 rounds up to, so the second call below gives back exactly what is
    // held here. free_pages_rounded takes the size before the address; both are plain numbers, so
    // a swap would compile.
    ASSERT_EQ(firmware.allocate_pages_at(0x100000, 2), efi_status::success);
    free_pages_rounded(0, 0x100000);
    EXPECT_EQ(firmware.call_count("FreePages"), 0);
    free_pages_rounded(0x1001, 0x100000);
    EXPECT_EQ(firmware.freed_pages, (std::vector<page_range>{{0x100000, 2}}));
}

TEST_F(memory_test, lowest_writeback_base_looks_at_the_attribute_only)
{
    // The lowest region lacks write-back and must not win; 0x800000 has it and comes earlier in
    // the map than 0x200000, but is not the lowest.
    firmware.add_region(0x1000, 1, efi_memory_type::reserved_memory_type, 0x1);
    firmware.add_region(0x800000, 1, efi_memory_type::runtime_services_data, efi_memory_wb | 0x1);
    firmware.add_region(0x200000, 1, efi_memory_type::conventional_memory, efi_memory_wb);
    EXPECT_EQ(lowest_writeback_base(), 0x200000u);
    EXPECT_EQ(firmware.live_pools(), 0u);

    firmware.descriptors.clear();
    firmware.add_region(0x1000, 1, efi_memory_type::conventional_memory, 0);
    // All ones answers both a map without write-back memory and a map that cannot be read, so a
    // caller cannot tell the two apart.
    EXPECT_EQ(lowest_writeback_base(), ~uint64_t(0));
    firmware.get_memory_map_failure = efi_status::device_error;
    EXPECT_EQ(lowest_writeback_base(), ~uint64_t(0));
}

// --- efi_relocate_kernel --------------------------------------------------------

class relocate_test : public fake_firmware_test {
protected:
    // The relocation really writes to its target, so these tests need backed memory. The skip in
    // SetUp keeps the test body from running. 64 pages leave room for each preferred address
    // below, the furthest being free_start + 0x8000 with 3 pages.
    void SetUp() override
    {
        fake_firmware_test::SetUp();
        free_start = firmware.add_backed_region(64);
        if (free_start == 0)
            GTEST_SKIP() << "no host memory below 2 GiB";
        for (size_t i = 0; i < sizeof image; i++)
            image[i] = uint8_t(i * 3 + 1);
    }
    uint64_t free_start = 0;
    alignas(4096) uint8_t image[0x2800];
};

TEST_F(relocate_test, refuses_bad_arguments_without_touching_anything)
{
    uint64_t address = efi_address(image);
    // In order: no image bytes, an image one byte larger than its allocation, no allocation, and
    // no address to read or update. The empty call log shows that the check comes before any
    // service.
    struct {
        uint64_t *address;
        uint64_t image_size, allocation_size;
    } cases[] = {{&address, 0, 0x3000}, {&address, 0x3001, 0x3000}, {&address, 0x1000, 0}, {nullptr, 0x1000, 0x3000}};
    for (const auto &c : cases)
        EXPECT_EQ(efi_relocate_kernel(c.address, c.image_size, c.allocation_size, free_start, 0x1000),
                  efi_status::invalid_parameter);
    EXPECT_EQ(address, efi_address(image));
    EXPECT_EQ(firmware.calls, std::vector<std::string>{});
}

TEST_F(relocate_test, takes_the_preferred_address_as_it_is_whatever_the_alignment)
{
    uint64_t address = efi_address(image);
    uint64_t preferred = free_start + 0x3000;
    // The alignment of 0x1000000 governs only the fallback search; the preferred address is asked
    // for as given. 0x5000 bytes make the 5 pages, while only the image's 0x2800 bytes are
    // compared.
    ASSERT_EQ(efi_relocate_kernel(&address, sizeof image, 0x5000, preferred, 0x1000000), efi_status::success);
    EXPECT_EQ(address, preferred);
    EXPECT_EQ(firmware.page_requests, (std::vector<page_range>{{preferred, 5}}));
    EXPECT_EQ(memcmp(efi_at<void>(preferred), image, sizeof image), 0);
    EXPECT_EQ(image[0], 1) << "the old image stays as it was";
}

TEST_F(relocate_test, falls_back_to_the_first_fit_at_the_alignment_when_the_preferred_address_is_refused)
{
    uint64_t address = efi_address(image);
    uint64_t preferred = free_start + 0x8000;
    // The refused address lies inside the free region, so the fallback searches that same region
    // and takes its start. Falling back is no error: the console stays empty.
    firmware.refused_page_addresses = {preferred};
    ASSERT_EQ(efi_relocate_kernel(&address, sizeof image, 0x3000, preferred, 0), efi_status::success);
    EXPECT_EQ(address, free_start);
    EXPECT_EQ(memcmp(efi_at<void>(free_start), image, sizeof image), 0);
    EXPECT_EQ(firmware.console_text(), "");
}

TEST_F(relocate_test, reports_when_no_place_is_left_and_keeps_the_image_address)
{
    uint64_t address = efi_address(image);
    // With an empty map both the preferred address and the search fail. The address is left alone
    // on failure, so the caller still points at the old image.
    firmware.descriptors.clear();
    EXPECT_EQ(efi_relocate_kernel(&address, sizeof image, 0x3000, free_start, 0x1000), efi_status::not_found);
    EXPECT_EQ(address, efi_address(image));
    EXPECT_EQ(firmware.console_text(), "EFI stub: ERROR: Failed to allocate usable memory for kernel.\r\n");
}

} // namespace
