// load_named_files ("initrd=") over the fake firmware and a fake volume,
// against a model of the loader: the names the command line gives, the
// files they open, the sizes those files report (true, a little off, or
// absurd), how the volume's Reads answer, and whether the total fits below
// the limit. On success the data must be the files' bytes back to back at a
// 4 KiB-aligned address whose end does not pass the limit; after a failure
// both outputs are 0. Either way every file is closed, no pool block or page
// is left behind but the result's, and no byte of the firmware's memory
// outside the pages the loader took is touched.
//
// Input: limit, chunk and volume bytes, then the command line.
#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_firmware.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/host/uefi/fakes/fake_volume.h"
#include "uefi/console.h"
#include "uefi/firmware_config.h"
#include "uefi/memory.h"
#include "uefi/named_files.h"

namespace {

constexpr uint64_t region_pages = 32;
constexpr uint8_t untouched = 0x5c;
constexpr char option[] = "initrd=";

// --- the sizes the files report --------------------------------------------

using get_info_function = uint64_t(FAKE_EFIAPI *)(efi_file_protocol *, const efi_guid *, uint64_t *, void *);
get_info_function volume_get_info;
std::map<const efi_file_protocol *, uint64_t> reported_sizes;

// The volume's GetInfo, with FileSize replaced by what the input says.
FAKE_EFIAPI uint64_t get_info_reporting(efi_file_protocol *file, const efi_guid *type, uint64_t *size, void *buffer)
{
    const uint64_t status = volume_get_info(file, type, size, buffer);
    if (status == 0 && buffer != nullptr)
        static_cast<efi_file_info *>(buffer)->file_size = reported_sizes.at(file);
    return status;
}

struct file_plan {
    std::u16string name;
    uint64_t actual_size;
    uint64_t reported_size;
    bool open_fails;
    bool first_read_fails;
    uint64_t most_per_read;
};

uint64_t reported(fuzz_input &in, uint64_t actual)
{
    const uint8_t kind = in.byte();
    const uint16_t amount = in.u16();
    switch (kind & 3) {
    case 0: return actual;
    case 1: return actual + amount % 64 - 32;                           // a little off, either way (or wrapped)
    case 2: return ~uint64_t(0) - uint64_t(amount) * efi_page_size + 1; // near 2^64
    default: return uint64_t(amount) << (kind >> 2 & 0x3f);
    }
}

file_plan plan_file(fuzz_input &in)
{
    file_plan plan;
    const std::vector<uint8_t> name = in.bytes(in.byte() % 12);
    for (uint8_t byte : name)
        plan.name += firmware_text_unit(byte == '/' ? '\\' : char(byte));
    plan.actual_size = in.u16() % 0x3000;
    plan.reported_size = reported(in, plan.actual_size);
    const uint8_t faults = in.byte();
    plan.open_fails = (faults & 0x0f) == 0x0f;
    plan.first_read_fails = (faults & 0xf0) == 0xf0;
    plan.most_per_read = (faults & 7) == 0 ? ~uint64_t(0) : uint64_t(in.byte()) * 64 + 1;
    return plan;
}

// --- the model ---------------------------------------------------------------

bool ends_name(char c) { return c == 0 || c == ' ' || c == '\n'; }

const char *after_slashes(const char *p)
{
    while (*p == '/' || *p == '\\')
        ++p;
    return p;
}

// The names in the order the loader opens them: as many as the counting
// pass finds, each cut to 255 bytes, the search resuming after the bytes
// taken.
std::vector<std::u16string> names_on(const std::string &command_line)
{
    const char *text = command_line.c_str();
    const size_t option_length = sizeof option - 1;
    size_t count = 0;
    for (const char *p = text; *p != 0;) {
        const char *hit = strstr(p, option);
        if (hit == nullptr)
            break;
        for (p = after_slashes(hit + option_length); !ends_name(*p); ++p) {
        }
        ++count;
    }
    std::vector<std::u16string> names;
    for (const char *p = text; names.size() < count;) {
        const char *hit = strstr(p, option);
        if (hit == nullptr)
            break;
        std::u16string name;
        for (p = after_slashes(hit + option_length); !ends_name(*p) && name.size() < 255; ++p)
            name += firmware_text_unit(*p == '/' ? '\\' : *p);
        names.push_back(name);
    }
    return names;
}

struct model_result {
    bool success = false;
    std::vector<uint8_t> data; // on success
};

model_result expected_load(const std::vector<std::u16string> &names, const std::vector<file_plan> &plans,
                           const std::vector<std::vector<uint8_t>> &contents, uint64_t region, uint64_t limit)
{
    model_result result;
    std::vector<size_t> opened;
    uint64_t total = 0;
    for (const std::u16string &name : names) {
        auto plan = std::find_if(plans.begin(), plans.end(), [&](const file_plan &p) { return p.name == name; });
        if (plan == plans.end() || plan->open_fails)
            return result;
        if (__builtin_add_overflow(total, plan->reported_size, &total))
            return result; // a total past 2^64 is refused, not wrapped
        opened.push_back(size_t(plan - plans.begin()));
    }
    if (total == 0) {
        result.success = true;
        return result;
    }
    const uint64_t end = std::min(region + region_pages * efi_page_size, limit);
    if (end < region || end - region < total)
        return result;
    // The volume's files share one position per file, as the fake's do.
    std::vector<uint64_t> position(plans.size(), 0);
    std::vector<bool> read_before(plans.size(), false);
    for (size_t index : opened) {
        const file_plan &plan = plans[index];
        const uint64_t wanted = plan.reported_size;
        if (wanted == 0)
            continue;
        if (plan.first_read_fails && !read_before[index])
            return result;
        read_before[index] = true;
        if (plan.actual_size - position[index] < wanted)
            return result; // the file ends first: a Read gives nothing
        const auto from = contents[index].begin() + long(position[index]);
        result.data.insert(result.data.end(), from, from + long(wanted));
        position[index] += wanted;
    }
    result.success = true;
    return result;
}

uint64_t chosen_limit(uint8_t kind, uint16_t amount, uint64_t region)
{
    const uint64_t region_end = region + region_pages * efi_page_size;
    switch (kind & 7) {
    case 0:
    case 1: return ~uint64_t(0);
    case 2: return region_end;
    case 3: return region_end - 1;
    case 4: return region + uint64_t(amount) * 16;
    case 5: return region - 1;
    default: return region + amount % (region_pages * efi_page_size);
    }
}

uint64_t chosen_chunk(uint8_t kind, uint8_t amount)
{
    switch (kind >> 3 & 3) {
    case 0: return default_read_chunk_size;
    case 1: return ~uint64_t(0); // efi=nochunk
    default: return uint64_t(amount) * 256 + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static fuzz_firmware fuzz(region_pages);
    static fake_volume volume(fuzz.firmware);

    fuzz_input in(data, size);
    const uint8_t kind = in.byte();
    const uint64_t limit = chosen_limit(kind, in.u16(), fuzz.region);
    read_chunk_size = chosen_chunk(kind, in.byte());
    std::vector<file_plan> plans;
    for (unsigned count = in.byte() % 5; plans.size() < count;)
        plans.push_back(plan_file(in));
    const std::vector<uint8_t> text = in.rest();
    const std::string command_line(text.begin(), std::find(text.begin(), text.end(), 0));

    fuzz.begin_run(untouched);
    volume.files.clear();
    volume.opened_names.clear();
    reported_sizes.clear();
    std::vector<std::vector<uint8_t>> contents;
    for (const file_plan &plan : plans) {
        fake_file &file = volume.add_file(plan.name, plan.actual_size);
        if (volume_get_info == nullptr)
            volume_get_info = reinterpret_cast<get_info_function>(file.protocol.get_info);
        file.protocol.get_info = reinterpret_cast<uint64_t>(&get_info_reporting);
        reported_sizes[&file.protocol] = plan.reported_size;
        file.open_status = plan.open_fails ? efi_status::not_found : efi_status::success;
        file.failing_read = plan.first_read_fails ? 1 : 0;
        file.most_per_read = plan.most_per_read;
        contents.push_back(file.contents);
    }

    uint64_t address = 1, loaded_size = 1;
    const efi_status status =
        load_named_files(&fuzz.firmware.loaded_image, command_line.c_str(), option, limit, &address, &loaded_size);
    const model_result expected = expected_load(names_on(command_line), plans, contents, fuzz.region, limit);

    FUZZ_CHECK(volume.files_open() == 0, "a file left open");
    // Only the pages the loader asked for may have changed.
    std::vector<bool> taken(region_pages, false);
    for (const auto &request : fuzz.firmware.page_requests)
        for (uint64_t page = 0; page < request.pages; ++page)
            if (fuzz.in_region(request.address + page * efi_page_size, efi_page_size))
                taken[(request.address - fuzz.region) / efi_page_size + page] = true;
    const uint8_t *region = fuzz.region_bytes_at(fuzz.region);
    for (uint64_t page = 0; page < region_pages; ++page)
        if (!taken[page])
            FUZZ_CHECK(std::all_of(region + page * efi_page_size, region + (page + 1) * efi_page_size,
                                   [](uint8_t byte) { return byte == untouched; }),
                       "a byte written outside the loader's pages");

    if (!expected.success) {
        FUZZ_CHECK(efi_failed(status), "the load succeeded where the model fails it");
        FUZZ_CHECK(address == 0 && loaded_size == 0, "outputs not cleared after a failure");
        fuzz.check_end_of_run(0);
        return 0;
    }
    FUZZ_CHECK(status == efi_status::success, "the load failed where the model succeeds");
    FUZZ_CHECK(loaded_size == expected.data.size(), "size " + std::to_string(loaded_size));
    if (loaded_size == 0) {
        FUZZ_CHECK(address == 0, "an address without data");
        fuzz.check_end_of_run(0);
        return 0;
    }
    FUZZ_CHECK(address % efi_page_size == 0, "the data is not 4 KiB aligned");
    FUZZ_CHECK(fuzz.in_region(address, loaded_size), "the data lies outside the firmware's memory");
    FUZZ_CHECK(address + loaded_size <= limit, "the data passes the limit");
    FUZZ_CHECK(std::equal(expected.data.begin(), expected.data.end(), fuzz.region_bytes_at(address)),
               "the data is not the files' bytes back to back");
    fuzz.check_end_of_run(1);
    free_pages_rounded(loaded_size, address);
    return 0;
}
