// The PCI option ROM records: which devices get one, what it holds, and
// where it goes in the extra data list.
#include <string.h>

#include "tests/host/uefi/fakes/fake_devices.h"
#include "uefi/pci_rom.h"

namespace {

// Checks what collect_pci_option_roms adds to the extra data list of a boot parameter block, using
// fake PCI devices registered with the fake firmware. A test adds devices, runs the step and reads
// the result back through records(), which follows the next addresses from the block.
// expect_only_records_held() matches the remaining pools against those records, so a leaked buffer
// fails and so does a record that was allocated but never linked. A second fixture, run once per
// kind of failure, puts a faulty device ahead of a working one.
class collect_pci_option_roms_test : public fake_firmware_test {
protected:
    boot_parameter_block block{};
    // Its type is not that of a ROM record, so records() walks past it without counting it.
    extra_data_record loader_record{0, 0x7f, 0};

    // Returns the ROM records in list order; a next address of 0 ends the list.
    std::vector<const pci_rom_record *> records() const
    {
        std::vector<const pci_rom_record *> found;
        for (uint64_t a = block.header.extra_data_list; a != 0; a = efi_at<extra_data_record>(a)->next)
            if (efi_at<extra_data_record>(a)->type == EXTRA_DATA_PCI_ROM_RECORD)
                found.push_back(efi_at<const pci_rom_record>(a));
        return found;
    }
    // Pools still held once the records are accounted for: the step frees
    // everything else.
    void expect_only_records_held()
    {
        // Maps each record's address to its pool size. header.len leaves out the list header
        // itself, so that is added back: a 0x200-byte ROM has len 0x230 and, with the 0x10-byte
        // header, a pool of 0x240.
        std::map<uint64_t, uint64_t> expected;
        for (const pci_rom_record *r : records())
            expected[efi_address(r)] = r->header.len + sizeof(extra_data_record);
        EXPECT_EQ(firmware.pools, expected);
    }
};

TEST_F(collect_pci_option_roms_test, without_pci_devices_leaves_the_list_alone)
{
    block.header.extra_data_list = efi_address(&loader_record);
    collect_pci_option_roms(&block);
    EXPECT_EQ(block.header.extra_data_list, efi_address(&loader_record));
    EXPECT_EQ(loader_record.next, 0u);
    EXPECT_EQ(firmware.console_text(), "");
    EXPECT_EQ(firmware.live_pools(), 0u);
}

TEST_F(collect_pci_option_roms_test, links_one_record_per_rom_behind_the_loaders_records)
{
    // The device without a ROM sits between two that have one, so skipping it must neither end the
    // walk nor break the chain.
    fake_pci_device nic(0x8086, 0x100e, 0x8000), no_rom(0x1af4, 0x1000, 0), video(0x1234, 0x1111, 0x10000);
    // Four different values, so that location fields stored in each other's place would show.
    nic.segment = 1;
    nic.bus = 2;
    nic.device_number = 3;
    nic.function = 4;
    add_pci(firmware, nic);
    add_pci(firmware, no_rom);
    add_pci(firmware, video);
    block.header.extra_data_list = efi_address(&loader_record);

    collect_pci_option_roms(&block);

    ASSERT_EQ(loader_record.next, efi_address(records()[0])) << "the loader's record stays first";
    ASSERT_EQ(records().size(), 2u);
    const pci_rom_record *first = records()[0], *second = records()[1];
    // The 0x8000 bytes of the ROM plus 0x30 for the record's own fields after the list header.
    EXPECT_EQ(first->header.len, 0x8030u);
    EXPECT_EQ(second->header.len, 0x10030u);
    EXPECT_EQ(second->header.next, 0u);
    EXPECT_EQ(first->vendor, 0x8086);
    EXPECT_EQ(first->devid, 0x100e);
    EXPECT_EQ(first->rom_size, 0x8000u);
    EXPECT_EQ(first->pci_segment, 1u);
    EXPECT_EQ(first->pci_bus, 2u);
    EXPECT_EQ(first->pci_device, 3u);
    EXPECT_EQ(first->pci_function, 4u);
    EXPECT_EQ(second->vendor, 0x1234);
    // The image starts directly behind the fixed part of the record.
    EXPECT_EQ(memcmp(first + 1, nic.rom.data(), nic.rom.size()), 0);
    EXPECT_EQ(memcmp(second + 1, video.rom.data(), video.rom.size()), 0);
    EXPECT_EQ(firmware.console_text(), "");
    expect_only_records_held();
}

TEST_F(collect_pci_option_roms_test, an_empty_list_starts_at_the_first_record)
{
    fake_pci_device nic(0x8086, 0x100e, 0x800);
    add_pci(firmware, nic);
    collect_pci_option_roms(&block);
    ASSERT_EQ(records().size(), 1u);
    // With no earlier record to link from, the address has to go into the block itself.
    EXPECT_EQ(block.header.extra_data_list, efi_address(records()[0]));
    EXPECT_EQ(records()[0]->header.next, 0u);
}

// One broken device ahead of a good one, on a fresh firmware each time.
class broken_device_test : public collect_pci_option_roms_test, public ::testing::WithParamInterface<const char *> {};

TEST_P(broken_device_test, is_skipped_and_the_next_device_still_read)
{
    const std::string failure = GetParam();
    fake_pci_device broken(0x1111, 0x2222, 0x400), good(0x8086, 0x100e, 0x200);
    // Stays empty for the failures that are skipped silently: attributes, a missing image and
    // location. In the wrapping case the size is 0xffffffffffffffe0, and 0x40 more would come to
    // 0x20, less than the record's fixed part alone, so the step must report a failed allocation.
    std::string message;
    if (failure == "attributes")
        broken.attributes_fail = true;
    else if (failure == "no rom image")
        broken.protocol.rom_image = 0;
    else if (failure == "vendor")
        broken.vendor_read_fails = true, message = "Failed to read rom->vendor\r\n";
    else if (failure == "devid")
        broken.devid_read_fails = true, message = "Failed to read rom->devid\r\n";
    else if (failure == "location")
        broken.get_location_fails = true;
    else if (failure == "rom size whose record size wraps")
        broken.protocol.rom_size = -uint64_t(0x20), message = "Failed to alloc mem for rom\r\n";
    add_pci(firmware, broken);
    add_pci(firmware, good);

    collect_pci_option_roms(&block);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0]->vendor, 0x8086);
    EXPECT_EQ(firmware.console_text(), message);
    expect_only_records_held();
}

INSTANTIATE_TEST_SUITE_P(failures, broken_device_test,
                         ::testing::Values("attributes", "no rom image", "vendor", "devid", "location",
                                           "rom size whose record size wraps"),
                         [](const auto &info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so "no rom image" becomes no_rom_image.
                             std::string name = info.param;
                             for (char &c : name)
                                 c = c == ' ' ? '_' : c;
                             return name;
                         });

TEST_F(collect_pci_option_roms_test, pool_failures_are_reported)
{
    fake_pci_device first(0x1111, 0x2222, 0x400), second(0x8086, 0x100e, 0x200);
    add_pci(firmware, first);
    add_pci(firmware, second);

    // The first pool is the handle list; without it no device can be visited and the list stays
    // empty.
    firmware.failing_pool_calls = {1};
    collect_pci_option_roms(&block);
    EXPECT_EQ(firmware.console_text(), "Failed to alloc mem for pci_handle\r\n");
    EXPECT_EQ(block.header.extra_data_list, 0u);

    firmware.console_strings.clear();
    // Emptied so that the indexes below count from this run: 0 is the handle list, 1 the first
    // device's record, which fails, and 2 the second device's.
    firmware.pool_requests.clear();
    firmware.failing_pool_calls = {2}; // the first device's record
    collect_pci_option_roms(&block);
    EXPECT_EQ(firmware.console_text(), "Failed to alloc mem for rom\r\n");
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0]->vendor, 0x8086);
    EXPECT_EQ(firmware.pool_requests[1], 0x400u + 0x40) << "RomSize + 0x40";
    EXPECT_EQ(firmware.pool_requests[2], 0x200u + 0x40);
    expect_only_records_held();
}

} // namespace
