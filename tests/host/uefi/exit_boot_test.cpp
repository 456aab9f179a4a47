// Leaving the boot services, and the conversion of the map they left behind.
#include <string.h>

#include <algorithm>

#include "image/block_rules.h"
#include "tests/host/uefi/fakes/fake_devices.h"
#include "uefi/exit_boot.h"
#include "uefi/memory_map_convert.h"

namespace {

// --- exit_boot ---------------------------------------------------------------------

class exit_boot_test : public fake_firmware_test {
protected:
    // Zeroed for each test, so any firmware_info value found later was written by the call under
    // test.
    boot_parameter_block block{};
    // Starts as {1, 1} so that the zeros a test expects, when no extension is needed or after a
    // failure, prove that exit_boot wrote them.
    memory_map_extension_buffer extension{1, 1};

    // Lists one-page regions 0x2000 apart, free memory (7) at even indices and boot services data
    // (4) at odd ones; region 1, for example, is type 4 at 0x102000. The count is what matters to
    // exit_boot: more than 128 descriptors call for an extension.
    void add_regions(int count)
    {
        for (int i = 0; i < count; i++)
            firmware.add_region(0x100000 + uint64_t(i) * 0x2000, 1, efi_memory_type(i % 2 ? 4 : 7));
    }
    // Rebuilds the address from the two 32-bit halves exit_boot stored, so that it can serve as a
    // key into firmware.pools.
    uint64_t map_address() const
    {
        return join_split_address(block.firmware_info.fw_memory_map_low, block.firmware_info.fw_memory_map_high);
    }
};

TEST_F(exit_boot_test, records_the_final_map_and_leaves_it_to_the_kernel)
{
    add_regions(10);
    // Set here so that the 7 checked below must have travelled from GetMemoryMap into
    // firmware_info.
    firmware.descriptor_version = 7;
    ASSERT_EQ(exit_boot(&firmware_config, &block, &extension), efi_status::success);

    EXPECT_TRUE(firmware.boot_services_exited);
    const firmware_info &info = block.firmware_info;
    EXPECT_EQ(memcmp(&info.fw_loader_signature, "KX64", 4), 0);
    uint64_t system_table = efi_address(&firmware.system_table);
    EXPECT_EQ(info.fw_system_table_low, uint32_t(system_table));
    EXPECT_EQ(info.fw_system_table_high, uint32_t(system_table >> 32));
    EXPECT_EQ(info.fw_descriptor_size, 0x30u);
    EXPECT_EQ(info.fw_descriptor_version, 7u);
    EXPECT_EQ(info.fw_memory_map_size, 10u * 0x30);
    // The pools table holds just the blocks not yet freed, so finding the address there shows that
    // the map outlives exit_boot.
    ASSERT_EQ(firmware.pools.count(map_address()), 1u) << "the map buffer stays allocated";
    EXPECT_EQ(firmware.live_pools(), 1u);
    // The tenth descriptor lies 9 strides of 0x30 in and must read 0x112000. Stepping by the size
    // of the structure instead of the stride would read the wrong bytes.
    EXPECT_EQ(efi_at<efi_memory_descriptor>(map_address() + 9 * 0x30)->physical_start, 0x100000u + 9 * 0x2000);
    EXPECT_EQ(extension.address, 0u) << "128 descriptors or fewer need no extension";
    EXPECT_EQ(extension.capacity, 0u);
}

TEST_F(exit_boot_test, asks_again_with_a_fresh_map_after_one_refusal)
{
    add_regions(4);
    std::vector<uint64_t> keys;
    // The hook replaces the fake's own check of image and key, so it has to do the comparison
    // itself on the second call.
    firmware.exit_boot_services_hook = [&](efi_handle image, uint64_t key) {
        EXPECT_EQ(image, firmware.image_handle);
        keys.push_back(key);
        if (keys.size() == 1) {
            // Adding a region moves map_key and lengthens the map from 4 to 5 descriptors, so the
            // first map is stale in both key and content.
            firmware.add_region(0x900000, 3); // the firmware's map moved on
            return efi_status::invalid_parameter;
        }
        return key == firmware.map_key ? efi_status::success : efi_status::invalid_parameter;
    };
    ASSERT_EQ(exit_boot(&firmware_config, &block, &extension), efi_status::success);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_NE(keys[0], keys[1]);
    // One read per attempt: the second attempt cannot reuse the first map, and neither attempt
    // spends a call on asking for the size alone.
    EXPECT_EQ(firmware.call_count("GetMemoryMap"), 2);
    EXPECT_EQ(block.firmware_info.fw_memory_map_size, 5u * 0x30) << "firmware_info describes the second map";
    EXPECT_EQ(firmware.live_pools(), 1u) << "the refused map is freed";
}

TEST_F(exit_boot_test, gives_up_after_a_second_refusal)
{
    add_regions(4);
    // Refuses whatever key it is given, so a loop without a limit would never come back from
    // exit_boot.
    firmware.exit_boot_services_hook = [](efi_handle, uint64_t) { return efi_status::invalid_parameter; };
    EXPECT_EQ(exit_boot(&firmware_config, &block, &extension), efi_status::invalid_parameter);
    EXPECT_EQ(firmware.call_count("ExitBootServices"), 2);
    // On failure the caller gets no map to free, so exit_boot has to release the maps of both
    // attempts itself.
    EXPECT_EQ(firmware.live_pools(), 0u);
}

TEST_F(exit_boot_test, a_map_beyond_128_descriptors_gets_an_extension_before_the_exit)
{
    add_regions(150);
    ASSERT_EQ(exit_boot(&firmware_config, &block, &extension), efi_status::success);
    // 16 bytes of record header and 20 for each descriptor beyond the 128 that fit in the block:
    // 16 + 20 * 22 = 456.
    EXPECT_EQ(extension.capacity, 16u + 20 * (150 - 128));
    ASSERT_EQ(firmware.pools.count(extension.address), 1u);
    // The pool table keeps the size as requested, so capacity must be the allocation's exact size
    // and not an estimate.
    EXPECT_EQ(firmware.pools.at(extension.address), extension.capacity);
    // The fake's map key moves with every allocation: the exit's key proves
    // that the map was read again after the extension was taken.
    EXPECT_EQ(firmware.live_pools(), 2u);
}

TEST_F(exit_boot_test, a_map_that_grows_gets_a_larger_extension)
{
    add_regions(130);
    // The allocation of the first extension adds two more descriptors.
    bool grown = false;
    // The hook runs inside GetMemoryMap before the size is worked out, so the regions it adds
    // already show in that same call. It recognises the first extension by its size, 16 + 20 * 2 =
    // 56 bytes.
    firmware.before_get_memory_map = [&](fake_firmware &f) {
        bool first_extension_held =
            std::any_of(f.pools.begin(), f.pools.end(), [](const auto &pool) { return pool.second == 16 + 20 * 2; });
        // Without the flag, each further read made while the 56-byte block is still held would add
        // two more regions, and the expected 132 would no longer hold.
        if (first_extension_held && !grown) {
            f.add_region(0x40000000, 1);
            f.add_region(0x40002000, 1, efi_memory_type::acpi_memory_nvs);
            grown = true;
        }
    };
    ASSERT_EQ(exit_boot(&firmware_config, &block, &extension), efi_status::success);
    // 132 descriptors need 16 + 20 * 4 = 96 bytes; the 56 taken for 130 would be two entries
    // short.
    EXPECT_EQ(extension.capacity, 16u + 20 * (132 - 128));
    EXPECT_EQ(std::count(firmware.pool_requests.begin(), firmware.pool_requests.end(), 16u + 20 * 2), 1)
        << "the first extension, for 130";
    // The two live blocks are the map and the 96-byte extension.
    EXPECT_EQ(firmware.live_pools(), 2u) << "the smaller extension is freed";
}

TEST_F(exit_boot_test, failures_free_what_they_took)
{
    add_regions(140);
    // Pool requests are numbered from 1 over the life of the fake; the first is the map buffer.
    // The later exit_boot calls in this test get higher numbers and are not refused by this entry.
    firmware.failing_pool_calls = {2}; // the extension
    EXPECT_EQ(exit_boot(&firmware_config, &block, &extension), efi_status::out_of_resources);
    EXPECT_EQ(firmware.live_pools(), 0u);
    EXPECT_FALSE(firmware.boot_services_exited);

    firmware.get_memory_map_failure = efi_status::device_error;
    EXPECT_EQ(exit_boot(&firmware_config, &block, &extension), efi_status::device_error);
    EXPECT_EQ(firmware.live_pools(), 0u);

    // A stride too short for a descriptor would read as no memory at all.
    firmware.get_memory_map_failure = efi_status::success;
    // 0x20 is less than a descriptor's size, so the fake cuts each one short while still answering
    // success. exit_boot has to notice the stride by itself.
    firmware.descriptor_size = 0x20;
    EXPECT_EQ(exit_boot(&firmware_config, &block, &extension), efi_status::unsupported);
    EXPECT_EQ(firmware.live_pools(), 0u);
    // Covers all three failures above: each must be found before the firmware is asked to exit.
    EXPECT_EQ(firmware.call_count("ExitBootServices"), 0);
}

// The map read again after the extension was taken can still fail: the
// extension is given back on that path too.
TEST_F(exit_boot_test, a_failure_after_the_extension_frees_it)
{
    // One way for the later map read to go wrong: either the call itself fails, or it succeeds
    // with a stride that cannot be used.
    struct later_failure {
        const char *name;
        efi_status get_memory_map_failure;
        uint64_t descriptor_size;
        efi_status expected;
    };
    const later_failure failures[] = {
        {"the map cannot be read", efi_status::device_error, 0x30, efi_status::device_error},
        {"a stride too short", efi_status::success, 0x20, efi_status::unsupported},
    };
    add_regions(140);
    for (const later_failure &f : failures) {
        SCOPED_TRACE(f.name);
        // The hook of the previous round left its failure behind, so status and stride go back to
        // good values before exit_boot runs again.
        firmware.get_memory_map_failure = efi_status::success;
        firmware.descriptor_size = 0x30;
        // The parameter hides the fixture's member of the same name; both are the same object. The
        // failure is armed once a block of 16 + 20 * 12 = 256 bytes is live, so the first read
        // succeeds and the one after the extension fails.
        firmware.before_get_memory_map = [&](fake_firmware &firmware) {
            if (std::any_of(firmware.pools.begin(), firmware.pools.end(),
                            [](const auto &pool) { return pool.second == 16 + 20 * (140 - 128); })) {
                firmware.get_memory_map_failure = f.get_memory_map_failure;
                firmware.descriptor_size = f.descriptor_size;
            }
        };
        EXPECT_EQ(exit_boot(&firmware_config, &block, &extension), f.expected);
        EXPECT_EQ(firmware.live_pools(), 0u);
        // Address and capacity must both be cleared, or the caller would be left holding a block
        // that has been freed.
        EXPECT_EQ(extension.address, 0u);
        EXPECT_EQ(extension.capacity, 0u);
        EXPECT_FALSE(firmware.boot_services_exited);
    }
}

// --- convert_memory_map -----------------------------------------------------------------

constexpr uint64_t stride = 0x30; // larger than the descriptor, as the firmware's

// Builds a memory map as raw bytes in the firmware's layout: one descriptor at the start of each
// stride, with filler behind it.
struct firmware_map {
    std::vector<uint8_t> bytes;
    void add(uint32_t type, uint64_t start, uint64_t pages)
    {
        efi_memory_descriptor d{};
        d.type = type;
        d.physical_start = start;
        d.number_of_pages = pages;
        // No expected entry contains this value, so a conversion that took the virtual address for
        // the physical one would show.
        d.virtual_start = 0xdeadbeef;
        // The new bytes are filled with 0xa5, which stays in the slack behind the descriptor.
        // Growing may move the buffer, so its address has to be taken after the last add.
        bytes.resize(bytes.size() + stride, 0xa5);
        memcpy(bytes.data() + bytes.size() - stride, &d, sizeof(d));
    }
    // n descriptors that never merge: alternating types, with gaps.
    void add_unmerged(int n)
    {
        for (int i = 0; i < n; i++)
            add(i % 2 ? 7 : 9, uint64_t(i) * 0x10000, 1);
    }
};

// Runs convert_memory_map on a hand-built map. A test adds descriptors first, then calls
// give_extension if it expects more than 128 entries, and convert last.
class convert_memory_map_test : public ::testing::Test {
protected:
    boot_parameter_block block{};
    firmware_map map;
    std::vector<uint8_t> extension_bytes;
    memory_map_extension_buffer extension{};

    // Sizes the extension as exit_boot does, from the descriptor count: 131 gives 16 + 20 * 3 = 76
    // bytes. The count must be at least 128, as the unsigned subtraction would wrap below that.
    // The 0xcc filler exposes fields the conversion leaves unwritten.
    void give_extension(uint64_t descriptors)
    {
        extension_bytes.assign(16 + 20 * (descriptors - 128), 0xcc);
        extension = {efi_address(extension_bytes.data()), extension_bytes.size()};
    }
    // Stores size, stride and address of the map the way exit_boot leaves them. The address is
    // read here because earlier adds may have moved the bytes.
    void convert()
    {
        block.firmware_info.fw_descriptor_size = stride;
        block.firmware_info.fw_memory_map_size = uint32_t(map.bytes.size());
        block.firmware_info.fw_memory_map_low = split_address_low(efi_address(map.bytes.data()));
        block.firmware_info.fw_memory_map_high = split_address_high(efi_address(map.bytes.data()));
        convert_memory_map(&block, extension);
    }
    // Meaningful only after give_extension, since the address is zero until then.
    const extra_data_record *extension_record() const { return efi_at<extra_data_record>(extension.address); }
};

TEST_F(convert_memory_map_test, maps_every_firmware_type_and_drops_the_unknown_ones)
{
    // Indexed by firmware type, 0 to 14. Types 15, 16 and 0x80000000 have no place in it and must
    // leave no entry, so 18 descriptors become 15 entries.
    const uint32_t expected[] = {2, 1, 1, 1, 1, 2, 2, 1, 5, 3, 4, 2, 2, 2, 7};
    for (uint32_t type = 0; type <= 16; type++)
        map.add(type, uint64_t(type) * 0x100000, 1); // gaps: nothing merges
    map.add(0x80000000, 0x7000000, 1);
    convert();
    ASSERT_EQ(block.memory_map_count, 15);
    for (uint32_t type = 0; type < 15; type++) {
        SCOPED_TRACE(type);
        EXPECT_EQ(uint64_t(block.memory_map[type].base), type * 0x100000u);
        EXPECT_EQ(uint64_t(block.memory_map[type].length), 0x1000u);
        EXPECT_EQ(block.memory_map[type].type, expected[type]);
    }
    // The empty map below expects the same 0x8000, so this figure does not depend on the memory
    // listed.
    EXPECT_EQ(block.e801_memory_kb, 0x8000u);
    EXPECT_EQ(block.header.extra_data_list, 0u);
}

TEST_F(convert_memory_map_test, merges_only_neighbours_listed_one_after_the_other)
{
    map.add(3, 0x0, 2);     // boot services code ...
    map.add(7, 0x2000, 3);  // ... and free memory: one usable range
    map.add(15, 0x5000, 1); // dropped, and no barrier to a merge
    map.add(4, 0x5000, 1);  // touches the usable range: merged
    map.add(6, 0x6000, 1);  // runtime data: reserved
    map.add(7, 0x7000, 1);  // touches, but not the entry written last
    map.add(7, 0x9000, 1);  // a gap: a new entry
    map.add(10, 0xa000, 1); // another type: a new entry
    convert();
    ASSERT_EQ(block.memory_map_count, 5);
    // The first entry joins 2 + 3 + 1 pages into 0x6000 bytes. The usable page at 0x7000 stays
    // separate because a reserved entry was written in between.
    const memory_map_entry expected[] = {
        {0x0, 0x6000, 1}, {0x6000, 0x1000, 2}, {0x7000, 0x1000, 1}, {0x9000, 0x1000, 1}, {0xa000, 0x1000, 4}};
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(uint64_t(block.memory_map[i].base), uint64_t(expected[i].base));
        EXPECT_EQ(uint64_t(block.memory_map[i].length), uint64_t(expected[i].length));
        EXPECT_EQ(block.memory_map[i].type, expected[i].type);
    }
}

TEST_F(convert_memory_map_test, an_empty_map_gives_no_entries)
{
    // Stale entries and a stale count of 9 show that the count is set afresh and not added to.
    memset(block.memory_map, 0x77, sizeof(block.memory_map));
    block.memory_map_count = 9;
    convert();
    EXPECT_EQ(block.memory_map_count, 0);
    EXPECT_EQ(block.e801_memory_kb, 0x8000u);
}

TEST_F(convert_memory_map_test, exactly_128_entries_fill_the_block_without_an_extension)
{
    map.add_unmerged(128);
    convert();
    EXPECT_EQ(block.memory_map_count, 128);
    // The last slot of the block, index 127, is filled; one entry more would have to go to an
    // extension.
    EXPECT_EQ(uint64_t(block.memory_map[127].base), 127u * 0x10000);
    EXPECT_EQ(block.header.extra_data_list, 0u);
}

TEST_F(convert_memory_map_test, entries_beyond_128_go_into_the_extension_behind_the_list)
{
    // A record already in the list, with next 0 marking its end. The extension must be hung on
    // this record and must not replace it at the head.
    extra_data_record rom{0, EXTRA_DATA_PCI_ROM_RECORD, 0};
    block.header.extra_data_list = efi_address(&rom);
    map.add_unmerged(131);
    give_extension(131);
    convert();

    EXPECT_EQ(block.memory_map_count, 128);
    EXPECT_EQ(rom.next, extension.address);
    EXPECT_EQ(extension_record()->next, 0u);
    EXPECT_EQ(extension_record()->type, uint32_t(EXTRA_DATA_MEMORY_MAP_EXTENSION));
    // The length counts the entries alone, 60 bytes, without the 16-byte record header before
    // them.
    EXPECT_EQ(extension_record()->len, 3u * 20);
    auto *beyond = efi_at<const memory_map_entry>(extension.address + 16);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(uint64_t(beyond[i].base), uint64_t(128 + i) * 0x10000);
        EXPECT_EQ(uint64_t(beyond[i].length), 0x1000u);
        // add_unmerged gives even indices type 9, converted to 3, and odd ones type 7, converted
        // to 1; entry 128 is therefore a 3.
        EXPECT_EQ(beyond[i].type, (128 + i) % 2 ? 1u : 3u);
    }
}

TEST_F(convert_memory_map_test, the_129th_entry_alone_makes_an_extension_the_first_record)
{
    map.add_unmerged(129);
    give_extension(129);
    convert();
    // With no earlier record to hang it on, the extension's address goes into the header itself.
    EXPECT_EQ(block.header.extra_data_list, extension.address);
    EXPECT_EQ(extension_record()->len, 20u);
}

TEST_F(convert_memory_map_test, an_extension_that_merging_made_needless_stays_unlinked)
{
    // Descriptors 2 and 3, for example, start at 0x20000 and 0x21000 and become one entry of
    // 0x2000 bytes, while the next pair starts at 0x40000.
    for (int i = 0; i < 200; i++)
        map.add(7, uint64_t(i / 2) * 0x20000 + (i % 2) * 0x1000, 1); // pairs that touch
    // The extension is sized for 200 descriptors before anything is merged. Whether it is linked
    // depends on the entries written, and 100 fit in the block.
    give_extension(200);
    convert();
    EXPECT_EQ(block.memory_map_count, 100);
    EXPECT_EQ(uint64_t(block.memory_map[99].length), 0x2000u);
    EXPECT_EQ(block.header.extra_data_list, 0u);
}

} // namespace
