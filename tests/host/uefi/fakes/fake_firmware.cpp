/*
 * Runs a small UEFI firmware inside the test process. The constructor fills the system and boot
 * services tables with the addresses of the fake_* functions, and these reach the one live object
 * through fake_firmware::current. Each service first calls enter(), which logs the name and
 * records calls made in a forbidden state. Pages, pool blocks and added regions all move map_key,
 * so a map read before such a change no longer lets ExitBootServices succeed. A test constructs
 * the object, calls install() or install_entry(), and then runs the code under test; the
 * destructor releases what is left and resets the shared globals.
 */
#include "tests/host/uefi/fakes/fake_firmware.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <sys/mman.h>

#include "uefi/firmware_call.h"

// Boot services receive no object from their caller, so this pointer is how they find their state.
// It is set between constructor and destructor and null otherwise.
fake_firmware *fake_firmware::current;

namespace {

fake_firmware &fw() { return *fake_firmware::current; }

uint64_t as_u64(efi_status status) { return static_cast<uint64_t>(status); }

// --- boot services (UEFI 2.10 s7.2-s7.4) -------------------------------------

FAKE_EFIAPI uint64_t fake_allocate_pages(uint32_t type, uint32_t memory_type, uint64_t pages, uint64_t *memory)
{
    fw().enter("AllocatePages");
    // This and the memory type check just take note; the request still goes ahead at the address
    // in *memory.
    if (type != uint32_t(efi_allocate_type::allocate_address))
        fw().violation("AllocatePages without AllocateAddress");
    if (memory_type != uint32_t(efi_memory_type::loader_data))
        fw().violation("AllocatePages of a type other than EfiLoaderData");
    if (memory == nullptr)
        return as_u64(efi_status::invalid_parameter);
    // Logged before the outcome is known, so the list includes refused requests, in the order they
    // were tried.
    fw().page_requests.push_back({*memory, pages});
    return as_u64(fw().allocate_pages_at(*memory, pages));
}

FAKE_EFIAPI uint64_t fake_free_pages(uint64_t memory, uint64_t pages)
{
    fw().enter("FreePages");
    fw().freed_pages.push_back({memory, pages});
    return as_u64(fw().free_pages_at(memory, pages));
}

FAKE_EFIAPI uint64_t fake_get_memory_map(uint64_t *map_size, void *map, uint64_t *map_key, uint64_t *descriptor_size,
                                         uint32_t *descriptor_version)
{
    fake_firmware &f = fw();
    f.enter("GetMemoryMap");
    if (map_size == nullptr)
        return as_u64(efi_status::invalid_parameter);
    // Keeps the size the caller offered, before it can be overwritten with the size needed.
    f.get_memory_map_buffer_sizes.push_back(*map_size);
    // Runs ahead of the failure check and the size calculation, so a hook can make this very call
    // fail or have it report regions just added.
    if (f.before_get_memory_map)
        f.before_get_memory_map(f);
    if (f.get_memory_map_failure != efi_status::success)
        return as_u64(f.get_memory_map_failure);
    // The stride counts, not the size of the structure: 10 descriptors at 0x30 need 480 bytes.
    uint64_t needed = f.descriptors.size() * f.descriptor_size;
    if (descriptor_size != nullptr)
        *descriptor_size = f.descriptor_size;
    // Tested before the null checks, so a caller may ask for the size with a length of 0 and no
    // buffer. The key is not written on this path.
    if (*map_size < needed) {
        *map_size = needed;
        return as_u64(efi_status::buffer_too_small);
    }
    if (map == nullptr || map_key == nullptr || descriptor_size == nullptr || descriptor_version == nullptr)
        return as_u64(efi_status::invalid_parameter);
    auto *out = static_cast<uint8_t *>(map);
    memset(out, 0xa5, needed); // the stride's slack is not zero on real firmware either
    // With a stride shorter than the structure, a full copy would run into the next slot and, for
    // the last descriptor, past the size reported to the caller.
    uint64_t copied = std::min<uint64_t>(f.descriptor_size, sizeof(efi_memory_descriptor));
    for (size_t i = 0; i < f.descriptors.size(); i++)
        memcpy(out + i * f.descriptor_size, &f.descriptors[i], copied);
    *map_size = needed;
    *map_key = f.map_key;
    *descriptor_version = f.descriptor_version;
    return as_u64(efi_status::success);
}

FAKE_EFIAPI uint64_t fake_allocate_pool(uint32_t pool_type, uint64_t size, void **buffer)
{
    fake_firmware &f = fw();
    f.enter("AllocatePool");
    if (pool_type != uint32_t(efi_memory_type::loader_data))
        f.violation("AllocatePool of a type other than EfiLoaderData");
    // Counted before anything can fail, so the numbers in failing_pool_calls start at 1 and
    // include refused requests.
    f.pool_requests.push_back(size);
    int number = int(f.pool_requests.size());
    if (buffer == nullptr)
        return as_u64(efi_status::invalid_parameter);
    if (f.failing_pool_calls.count(number) != 0)
        return as_u64(efi_status::out_of_resources);
    // aligned_alloc wants a size that is a multiple of the alignment, so 20 bytes, for example,
    // become 24.
    void *block = aligned_alloc(8, (size + 7) & ~uint64_t(7));
    if (block == nullptr)
        return as_u64(efi_status::out_of_resources);
    memset(block, 0xcc, size); // pool memory is not cleared
    // Stores the size asked for, not the rounded one, because tests recognise blocks by their
    // exact size.
    f.pools[efi_address(block)] = size;
    // An allocation changes the memory map on real firmware too, so a key read earlier is now
    // stale. Code must take its last block before the final GetMemoryMap.
    f.map_key++;
    *buffer = block;
    return as_u64(efi_status::success);
}

FAKE_EFIAPI uint64_t fake_free_pool(void *buffer)
{
    fake_firmware &f = fw();
    f.enter("FreePool");
    // An address not in the table never reaches free(), so a double free becomes a recorded
    // violation and not a crash of the test process.
    auto it = f.pools.find(efi_address(buffer));
    if (it == f.pools.end()) {
        f.violation("FreePool of a block the pool did not give");
        return as_u64(efi_status::invalid_parameter);
    }
    free(buffer);
    f.pools.erase(it);
    f.map_key++;
    return as_u64(efi_status::success);
}

FAKE_EFIAPI uint64_t fake_handle_protocol(efi_handle handle, const efi_guid *guid, uint64_t *interface)
{
    fake_firmware &f = fw();
    f.enter("HandleProtocol");
    if (guid == nullptr || interface == nullptr)
        return as_u64(efi_status::invalid_parameter);
    // An entry with a null interface is still found: the call succeeds and hands out 0. A missing
    // protocol leaves *interface untouched.
    const fake_firmware::protocol_entry *entry = f.find_protocol(handle, *guid);
    if (entry == nullptr)
        return as_u64(efi_status::unsupported);
    *interface = entry->interface;
    return as_u64(efi_status::success);
}

FAKE_EFIAPI uint64_t fake_locate_handle(uint32_t search_type, const efi_guid *guid, void *search_key,
                                        uint64_t *buffer_size, efi_handle *buffer)
{
    fake_firmware &f = fw();
    f.enter("LocateHandle");
    if (search_type != uint32_t(efi_locate_search_type::by_protocol) || guid == nullptr || search_key != nullptr ||
        buffer_size == nullptr)
        return as_u64(efi_status::invalid_parameter);
    // Handles come out in the order their protocols were added, which tests can use to arrange the
    // first candidate.
    std::vector<efi_handle> found;
    for (const auto &entry : f.protocols)
        if (entry.guid == *guid)
            found.push_back(entry.handle);
    // The answer for no match is a setting, so a test can choose which status the caller has to
    // cope with.
    if (found.empty())
        return as_u64(f.no_handle_answer);
    uint64_t needed = found.size() * sizeof(efi_handle);
    // Supports the usual two calls: the first learns the size, the second brings a buffer of that
    // size.
    if (*buffer_size < needed) {
        *buffer_size = needed;
        return as_u64(efi_status::buffer_too_small);
    }
    if (buffer == nullptr)
        return as_u64(efi_status::invalid_parameter);
    memcpy(buffer, found.data(), needed);
    *buffer_size = needed;
    return as_u64(efi_status::success);
}

FAKE_EFIAPI uint64_t fake_exit_boot_services(efi_handle image, uint64_t key)
{
    fake_firmware &f = fw();
    f.enter("ExitBootServices");
    if (f.boot_services_exited)
        f.violation("ExitBootServices after the exit");
    efi_status status;
    // A hook takes the place of the image and key check altogether. Its answer still counts below:
    // success marks the boot services as gone.
    if (f.exit_boot_services_hook)
        status = f.exit_boot_services_hook(image, key);
    else
        status = (image == f.image_handle && key == f.map_key) ? efi_status::success : efi_status::invalid_parameter;
    if (status == efi_status::success)
        f.boot_services_exited = true;
    return as_u64(status);
}

// --- ConOut (UEFI 2.10 s12.4) --------------------------------------------------

FAKE_EFIAPI uint64_t fake_output_string(efi_simple_text_output_protocol *self, const char16_t *text)
{
    fake_firmware &f = fw();
    f.enter("OutputString");
    if (self != &f.console_out)
        f.violation("OutputString with a This other than ConOut");
    // Copies the text up to its terminating zero, which must therefore be present. The text is
    // kept even when console_status reports an error.
    f.console_strings.push_back(text);
    return as_u64(f.console_status);
}

} // namespace

fake_firmware::fake_firmware()
{
    // ADD_FAILURE marks the test as failed but does not stop it, so the newer object still takes
    // over as current.
    if (current != nullptr)
        ADD_FAILURE() << "two fake firmwares at once";
    current = this;

    // Has to come before add_protocol below, which hangs the loaded-image protocol on this handle.
    image_handle = new_handle();
    boot_services.header.signature = 0x56524553544f4f42; // "BOOTSERV"
    boot_services.allocate_pages = reinterpret_cast<uint64_t>(&fake_allocate_pages);
    boot_services.free_pages = reinterpret_cast<uint64_t>(&fake_free_pages);
    boot_services.get_memory_map = reinterpret_cast<uint64_t>(&fake_get_memory_map);
    boot_services.allocate_pool = reinterpret_cast<uint64_t>(&fake_allocate_pool);
    boot_services.free_pool = reinterpret_cast<uint64_t>(&fake_free_pool);
    boot_services.handle_protocol = reinterpret_cast<uint64_t>(&fake_handle_protocol);
    boot_services.locate_handle = reinterpret_cast<uint64_t>(&fake_locate_handle);
    boot_services.exit_boot_services = reinterpret_cast<uint64_t>(&fake_exit_boot_services);
    console_out.output_string = reinterpret_cast<uint64_t>(&fake_output_string);

    system_table.header.signature = efi_system_table_signature;
    system_table.con_out = efi_address(&console_out);
    system_table.boot_services = efi_address(&boot_services);

    // The image as the firmware loaded it: its header bytes are the test's to
    // fill; the loaded-image protocol sits on the image handle.
    image_bytes.assign(0x4000, 0);
    loaded_image.revision = 0x1000;
    loaded_image.system_table = efi_address(&system_table);
    loaded_image.image_base = efi_address(image_bytes.data());
    loaded_image.image_size = image_bytes.size();
    add_protocol(image_handle, efi_loaded_image_protocol_guid, &loaded_image);
}

fake_firmware::~fake_firmware()
{
    // Blocks the code under test did not free are released here without complaint; tests look for
    // leaks through live_pools().
    for (auto &[address, size] : pools)
        free(efi_at<void>(address));
    for (auto &m : mappings_)
        munmap(m.address, m.bytes);
    // These globals outlive the object, so they go back to their starting values and the next test
    // does not see addresses of this one.
    firmware_config = firmware_config_record{.firmware_is_64bit = 1};
    current_firmware_config = nullptr;
    current = nullptr;
}

// Prepares just what the entry point is handed: the image handle, the system table and the call
// thunk. The services are left for the code under test to look up.
void fake_firmware::install_entry()
{
    firmware_config.image_handle = image_handle;
    firmware_config.system_table = efi_address(&system_table);
    firmware_config.call_thunk = reinterpret_cast<uint64_t>(&firmware_call_thunk);
    firmware_config_ptr = efi_address(&firmware_config);
    // TS starts out set, so the call path has to clear it before it enters a service; enter()
    // records a violation otherwise.
    simulated_cr0 = simulated_cr0_with_ts;
}

// For tests that begin past the entry point: it also makes the config current and has the services
// filled in from the tables.
void fake_firmware::install()
{
    install_entry();
    current_firmware_config = &firmware_config;
    fill_firmware_services(&firmware_config);
}

// The assignment yields the new value, so each call returns a handle 0x100 above the last one.
efi_handle fake_firmware::new_handle() { return next_handle_ += 0x100; }

int fake_firmware::call_count(const std::string &name) const
{
    int count = 0;
    for (const auto &call : calls)
        count += call == name;
    return count;
}

// Collects instead of failing on the spot, so the service can still answer and a test can inspect
// what was recorded.
void fake_firmware::violation(const std::string &what) { violations.push_back(what); }

void fake_firmware::enter(const char *service)
{
    calls.push_back(service);
    // OutputString is exempt here, so console output after the exit is logged as a call but not
    // recorded as a violation.
    if (boot_services_exited && strcmp(service, "OutputString") != 0)
        violation(std::string(service) + " after ExitBootServices");
    // On x86 a set TS makes the next SSE or x87 instruction fault, and firmware may use either, so
    // it must be clear during each call.
    if ((simulated_cr0 & CR0_TS) != 0)
        violation(std::string("CR0.TS set during ") + service);
}

// --- memory --------------------------------------------------------------------

void fake_firmware::add_region(uint64_t start, uint64_t pages, efi_memory_type type, uint64_t attribute)
{
    efi_memory_descriptor d{};
    d.type = uint32_t(type);
    d.physical_start = start;
    d.number_of_pages = pages;
    d.attribute = attribute;
    // Appended as given, without sorting, merging or an overlap check, so a test controls the
    // exact order of the map.
    descriptors.push_back(d);
    map_key++;
}

uint64_t fake_firmware::add_backed_region(uint64_t pages, uint64_t at_least)
{
    uint64_t bytes = pages * efi_page_size;
    void *p = MAP_FAILED;
    if (at_least == 0) {
        // MAP_32BIT keeps the block in the low 2 GiB, for code that needs an address of 32 bits.
        p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    } else {
        // Walk up in 1 GiB steps until the host has a hole there.
        for (uint64_t hint = at_least; hint < at_least + (uint64_t(64) << 30) && p == MAP_FAILED; hint += 1 << 30)
            p = mmap(efi_at<void>(hint), bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    }
    // No region is added in this case; callers have to check for 0 before they use the address.
    if (p == MAP_FAILED)
        return 0;
    mappings_.push_back({p, bytes});
    add_region(efi_address(p), pages);
    return efi_address(p);
}

efi_status fake_firmware::allocate_pages_at(uint64_t address, uint64_t pages)
{
    if (pages == 0 || (address & (efi_page_size - 1)) != 0)
        return efi_status::invalid_parameter;
    // Lets a test refuse an address that the map shows as free, as if the firmware had lost it to
    // someone else.
    if (refused_page_addresses.count(address) != 0)
        return efi_status::not_found;
    uint64_t end = address + pages * efi_page_size;
    for (size_t i = 0; i < descriptors.size(); i++) {
        // A copy, because the entry is erased below while its values are still needed.
        efi_memory_descriptor d = descriptors[i];
        uint64_t d_end = d.physical_start + d.number_of_pages * efi_page_size;
        // The whole range must lie in one free descriptor; two free neighbours are not joined to
        // satisfy a request.
        if (d.type != uint32_t(efi_memory_type::conventional_memory) || address < d.physical_start || end > d_end)
            continue;
        // Split the free descriptor around the pages, in place.
        std::vector<efi_memory_descriptor> pieces;
        // Taking 2 pages at 0x104000 from 16 free pages at 0x100000 leaves 4 below and 10 above,
        // the latter from 0x106000. A piece that would be empty is left out.
        if (address > d.physical_start) {
            efi_memory_descriptor below = d;
            below.number_of_pages = (address - d.physical_start) / efi_page_size;
            pieces.push_back(below);
        }
        efi_memory_descriptor taken = d;
        taken.type = uint32_t(efi_memory_type::loader_data);
        taken.physical_start = address;
        taken.number_of_pages = pages;
        pieces.push_back(taken);
        if (end < d_end) {
            efi_memory_descriptor above = d;
            above.physical_start = end;
            above.number_of_pages = (d_end - end) / efi_page_size;
            pieces.push_back(above);
        }
        descriptors.erase(descriptors.begin() + long(i));
        // The pieces go in where the old descriptor stood, which keeps the order of the list. One
        // allocation can lengthen the map by two descriptors.
        descriptors.insert(descriptors.begin() + long(i), pieces.begin(), pieces.end());
        allocated_pages.push_back({address, pages});
        map_key++;
        return efi_status::success;
    }
    return efi_status::not_found;
}

efi_status fake_firmware::free_pages_at(uint64_t address, uint64_t pages)
{
    for (size_t i = 0; i < allocated_pages.size(); i++) {
        if (allocated_pages[i].address != address)
            continue;
        // Pages go back as a whole block, matched by start address; a partial free is refused and
        // changes nothing.
        if (allocated_pages[i].pages != pages) {
            violation("FreePages with a page count other than allocated");
            return efi_status::invalid_parameter;
        }
        allocated_pages.erase(allocated_pages.begin() + long(i));
        // The descriptor becomes free again but is not joined with its neighbours, so the map
        // stays split and a later request across the old borders is not found.
        for (auto &d : descriptors)
            if (d.physical_start == address && d.type == uint32_t(efi_memory_type::loader_data))
                d.type = uint32_t(efi_memory_type::conventional_memory);
        map_key++;
        return efi_status::success;
    }
    violation("FreePages of pages not allocated");
    return efi_status::not_found;
}

// --- protocols -------------------------------------------------------------------

void fake_firmware::add_protocol(efi_handle handle, const efi_guid &guid, const void *interface)
{
    // Stores the address alone, so the object behind the interface must outlive its use. A null
    // interface makes a plain marker.
    protocols.push_back({handle, guid, efi_address(interface)});
}

const fake_firmware::protocol_entry *fake_firmware::find_protocol(efi_handle handle, const efi_guid &guid) const
{
    // The first match wins. The pointer returned leads into the vector and may dangle after the
    // next add_protocol.
    for (const auto &entry : protocols)
        if (entry.handle == handle && entry.guid == guid)
            return &entry;
    return nullptr;
}

// --- console and load options ---------------------------------------------------------

std::string fake_firmware::console_text() const
{
    std::string text;
    // ASCII passes through. Units from 0xff80 up are bytes that were sign-extended when widened,
    // so 0xffe9 becomes byte 0xe9 again; anything else shows as '?'.
    for (const auto &s : console_strings)
        for (char16_t unit : s)
            text += unit < 0x80 ? char(unit) : unit >= 0xff80 ? char(unit & 0xff) : '?';
    return text;
}

// Low byte first, as UEFI stores its strings: 'A' becomes 0x41, 0x00.
std::vector<uint8_t> utf16_bytes(const std::u16string &text)
{
    std::vector<uint8_t> bytes;
    for (char16_t unit : text) {
        bytes.push_back(uint8_t(unit));
        bytes.push_back(uint8_t(unit >> 8));
    }
    return bytes;
}

void fake_firmware::set_load_options(const std::u16string &text, bool with_nul)
{
    std::vector<uint8_t> bytes = utf16_bytes(text);
    // The terminator counts towards the size here, so "ab" gives 6 bytes with it and 4 without.
    if (with_nul)
        bytes.insert(bytes.end(), {0, 0});
    set_load_options_bytes(bytes);
}

void fake_firmware::set_load_options_bytes(const std::vector<uint8_t> &bytes)
{
    // Two spare zero units behind, so that a stub reading past the size reads
    // zeros rather than faulting: the tests check the size is honoured.
    load_options_storage = bytes;
    load_options_storage.insert(load_options_storage.end(), {0, 0, 0, 0});
    // Takes the size of the caller's bytes, leaving out the four spare ones.
    loaded_image.load_options_size = uint32_t(bytes.size());
    // The storage holds the spare zeros even when there are no options, so the empty case needs
    // its own 0.
    loaded_image.load_options = bytes.empty() ? 0 : efi_address(load_options_storage.data());
}

// GoogleTest finds this by argument-dependent lookup and uses it in failed expectations, where a
// status reads best in hexadecimal.
void PrintTo(efi_status status, std::ostream *out)
{
    *out << "efi_status 0x" << std::hex << static_cast<uint64_t>(status) << std::dec;
}
