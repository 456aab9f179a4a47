// A fake UEFI firmware for host tests of the stub.
//
// Its boot services and protocol members are ms_abi functions, installed in
// firmware_config as the stub's entries would install the real ones, so every
// call the stub makes goes through the real firmware_call_thunk. One fake is
// live at a time (fake_firmware::current); its services find it there.
//
// Memory: the map is a list of descriptors in firmware order. Regions added
// with add_region are addresses only (for placement tests: the stub must
// not touch them); add_backed_region maps real host memory and describes it,
// for routines that write what they allocate. AllocatePages (AllocateAddress)
// carves the pages out of a free descriptor, as firmware does, so the map
// changes between calls. Pools are host heap blocks.
//
// Every service checks the rules the stub must keep (CR0.TS clear during the
// call, EfiLoaderData, AllocateAddress) and records a breach in
// `violations`; fake_firmware_test fails a test that leaves any.
//
// Protocols: add_protocol(handle, guid, interface) makes HandleProtocol and
// LocateHandle(ByProtocol) answer for it, so other protocol fakes (graphics,
// PCI I/O, a volume) attach themselves to handles the same way.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "arch/x86/control_registers.h"
#include "firmware/uefi/efi_types.h"
#include "uefi/firmware_call.h"
#include "uefi/firmware_config.h"

extern "C" uint64_t simulated_cr0; // the host bridge's CR0 (fakes/machine/cr0_seam.h)

// Writes to a CR0 the fake's services see while the stub runs: PE, MP, ET,
// NE, WP, PG and TS, so the bridge must clear TS for every call.
constexpr uint64_t simulated_cr0_with_ts = 0x80010033 | CR0_TS;

#define FAKE_EFIAPI __attribute__((ms_abi))

class fake_firmware {
public:
    fake_firmware();
    ~fake_firmware();
    fake_firmware(const fake_firmware &) = delete;
    fake_firmware &operator=(const fake_firmware &) = delete;

    static fake_firmware *current;

    // What an entry does before the stub runs: image handle, system table
    // and the bridge's address into firmware_config, CR0 with TS set.
    void install_entry();
    // install_entry, then the service slots filled and current_firmware_config
    // set, as build_boot_parameter_block and efi_main leave them: for tests
    // of the routines below those two.
    void install();

    // --- tables ---------------------------------------------------------------
    efi_system_table system_table{};
    efi_boot_services boot_services{};
    efi_simple_text_output_protocol console_out{};
    efi_handle image_handle = 0;
    efi_handle new_handle(); // a fresh, unique handle value

    // --- call log: one entry per service or protocol call, by UEFI name ------
    std::vector<std::string> calls;
    int call_count(const std::string &name) const;
    std::vector<std::string> violations;
    void violation(const std::string &what);
    void enter(const char *service); // logs the call and checks CR0.TS

    // --- memory map --------------------------------------------------------
    std::vector<efi_memory_descriptor> descriptors; // firmware order
    uint64_t descriptor_size = 0x30;                // larger than the record, as OVMF's
    uint32_t descriptor_version = 1;
    uint64_t map_key = 0x1000;
    void add_region(uint64_t start, uint64_t pages, efi_memory_type type = efi_memory_type::conventional_memory,
                    uint64_t attribute = efi_memory_wb);
    // Maps `pages` of host memory (below 2 GiB, or at/above `at_least` when it
    // is not 0), adds it as a free region and returns its address; 0 when the
    // host cannot give it (the test should skip then).
    uint64_t add_backed_region(uint64_t pages, uint64_t at_least = 0);
    // Runs at the start of every GetMemoryMap call (e.g. to grow the map).
    std::function<void(fake_firmware &)> before_get_memory_map;
    efi_status get_memory_map_failure = efi_status::success; // answered instead of the map
    std::vector<uint64_t> get_memory_map_buffer_sizes;       // *map_size of each call

    // --- pages ---------------------------------------------------------------
    struct page_range {
        uint64_t address;
        uint64_t pages;
        bool operator==(const page_range &) const = default;
    };
    std::set<uint64_t> refused_page_addresses; // AllocatePages answers NOT_FOUND
    std::vector<page_range> page_requests;     // every AllocatePages call
    std::vector<page_range> allocated_pages;   // held now
    std::vector<page_range> freed_pages;       // every FreePages call

    // --- pool ---------------------------------------------------------------
    std::vector<uint64_t> pool_requests; // sizes, every AllocatePool call
    std::set<int> failing_pool_calls;    // 1-based call numbers answered OUT_OF_RESOURCES
    std::map<uint64_t, uint64_t> pools;  // held now: address -> size
    size_t live_pools() const { return pools.size(); }

    // --- protocols -------------------------------------------------------------
    void add_protocol(efi_handle handle, const efi_guid &guid, const void *interface);
    struct protocol_entry {
        efi_handle handle;
        efi_guid guid;
        uint64_t interface;
    };
    std::vector<protocol_entry> protocols; // in installation order
    // LocateHandle's answer when no handle carries the protocol; firmware
    // may also answer success with an empty list.
    efi_status no_handle_answer = efi_status::not_found;

    // --- console ----------------------------------------------------------------
    std::vector<std::u16string> console_strings; // one per OutputString call
    efi_status console_status = efi_status::success;
    // The console output as bytes: units below 0x80 as they are, 0xff80-0xffff
    // as the byte that was sign-extended, anything else as '?'.
    std::string console_text() const;

    // --- the loaded image ---------------------------------------------------------
    efi_loaded_image_protocol loaded_image{};
    std::vector<uint8_t> image_bytes; // what image_base points at
    void set_load_options(const std::u16string &text, bool with_nul = true);
    void set_load_options_bytes(const std::vector<uint8_t> &bytes);
    std::vector<uint8_t> load_options_storage;

    // --- ExitBootServices ---------------------------------------------------------
    // Default: success when the key is the current map key. A hook may answer
    // otherwise (e.g. refuse the first call).
    std::function<efi_status(efi_handle image, uint64_t key)> exit_boot_services_hook;
    bool boot_services_exited = false;

    // --- helpers for the services -------------------------------------------------
    efi_status allocate_pages_at(uint64_t address, uint64_t pages);
    efi_status free_pages_at(uint64_t address, uint64_t pages);
    const protocol_entry *find_protocol(efi_handle handle, const efi_guid &guid) const;

private:
    struct mapping {
        void *address;
        uint64_t bytes;
    };
    std::vector<mapping> mappings_;
    efi_handle next_handle_ = 0x5a000000;
    int pool_call_number_ = 0;
};

// A test over a fake firmware that the stub already uses; fails a test that
// breaks a firmware rule or leaves CR0 changed.
class fake_firmware_test : public ::testing::Test {
protected:
    void SetUp() override { firmware.install(); }
    void TearDown() override
    {
        EXPECT_EQ(firmware.violations, std::vector<std::string>{});
        EXPECT_EQ(simulated_cr0, simulated_cr0_with_ts) << "the bridge must give CR0 back unchanged";
    }
    fake_firmware firmware;
};

// The bytes of a UTF-16 text, little-endian, with no terminating zero.
std::vector<uint8_t> utf16_bytes(const std::u16string &text);

// gtest prints efi_status by its number.
void PrintTo(efi_status status, std::ostream *out);
