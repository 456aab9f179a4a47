/*
 * Builds one fake firmware with a backed region, rewinds its map, records and memory before each
 * run, and afterwards aborts through FUZZ_CHECK if the run left something behind.
 */
#include "tests/fuzz/fuzz_firmware.h"

#include <cstring>

#include "tests/fuzz/fuzz_support.h"

fuzz_firmware::fuzz_firmware(uint64_t pages)
{
    firmware.install();
    region = firmware.add_backed_region(pages);
    if (region == 0)
        fuzz_finding(__FILE__, __LINE__, "no host memory for the firmware's region");
    region_bytes = pages * efi_page_size;
    // Copied only after the region is added, so the map each run restores still contains it.
    initial_map_ = firmware.descriptors;
}

void fuzz_firmware::begin_run(uint8_t fill)
{
    fake_firmware &f = firmware;
    f.descriptors = initial_map_;
    f.calls.clear();
    f.violations.clear();
    f.page_requests.clear();
    f.allocated_pages.clear();
    f.freed_pages.clear();
    f.pool_requests.clear();
    f.get_memory_map_buffer_sizes.clear();
    f.console_strings.clear();
    // A known fill lets a caller find stray writes by looking for changed bytes.
    std::memset(efi_at<void>(region), fill, region_bytes);
}

void fuzz_firmware::check_end_of_run(size_t pages_held) const
{
    // Joined first, so one report names every broken rule.
    std::string broken;
    for (const std::string &rule : firmware.violations)
        broken += rule + "; ";
    FUZZ_CHECK(firmware.violations.empty(), broken);
    FUZZ_CHECK(simulated_cr0 == simulated_cr0_with_ts, "the bridge changed CR0");
    FUZZ_CHECK(firmware.live_pools() == 0, "pool memory left held");
    // An exact count: load_options_fuzz.cpp expects 1 before it frees the text and 0 after.
    FUZZ_CHECK(firmware.allocated_pages.size() == pages_held, "page allocations left held");
}
