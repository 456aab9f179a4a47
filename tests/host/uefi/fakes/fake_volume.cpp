/*
 * Answers the stub's file calls from memory: opening the volume gives the root, opening a name
 * below it gives a file, and that file then serves its information and its bytes. The services are
 * plain functions that get nothing but the protocol pointer, so they find the volume through
 * fake_volume::current and the file by the pointer's address. Counters and logs kept in the volume
 * and its files let a test see what was opened, read and closed. A volume has to be constructed,
 * and stay alive, before a service here is called.
 */
#include "tests/host/uefi/fakes/fake_volume.h"

#include <string.h>

fake_volume *fake_volume::current;

namespace {

fake_volume &vol() { return *fake_volume::current; }
uint64_t as_u64(efi_status status) { return static_cast<uint64_t>(status); }

// UEFI 2.10 s13.4 OpenVolume
FAKE_EFIAPI uint64_t fake_open_volume(efi_simple_file_system_protocol *self, efi_file_protocol **root)
{
    fake_firmware::current->enter("OpenVolume");
    if (self != &vol().protocol)
        fake_firmware::current->violation("OpenVolume with a This other than the volume's");
    if (vol().open_volume_status != efi_status::success)
        return as_u64(vol().open_volume_status);
    vol().root_opens++;
    *root = &vol().root;
    return as_u64(efi_status::success);
}

// UEFI 2.10 s13.5 Open
FAKE_EFIAPI uint64_t fake_open(efi_file_protocol *self, efi_file_protocol **opened, const char16_t *name, uint64_t mode,
                               uint64_t attributes)
{
    fake_firmware &fw = *fake_firmware::current;
    fw.enter("Open");
    if (self != &vol().root)
        fw.violation("Open below something other than the root");
    if (mode != efi_file_mode_read || attributes != 0)
        fw.violation("Open for other than reading");
    // Names are logged before the lookup, so a name that no file carries shows up too.
    vol().opened_names.push_back(name);
    for (auto &file : vol().files) {
        if (file.name != name)
            continue;
        if (file.open_status != efi_status::success)
            return as_u64(file.open_status);
        // Every open of a file hands out the same protocol, so a second open rewinds the position
        // for both and only the counts tell them apart.
        file.opens++;
        file.position = 0;
        *opened = &file.protocol;
        return as_u64(efi_status::success);
    }
    return as_u64(efi_status::not_found);
}

// UEFI 2.10 s13.5 Close
FAKE_EFIAPI uint64_t fake_close(efi_file_protocol *self)
{
    fake_firmware::current->enter("Close");
    if (self == &vol().root) {
        vol().root_closes++;
        return as_u64(efi_status::success);
    }
    fake_file *file = vol().file_of(self);
    if (file == nullptr || !file->is_open()) {
        fake_firmware::current->violation("Close of a file that is not open");
        return as_u64(efi_status::invalid_parameter);
    }
    file->closes++;
    return as_u64(efi_status::success);
}

// UEFI 2.10 s13.5 Read
FAKE_EFIAPI uint64_t fake_read(efi_file_protocol *self, uint64_t *size, void *buffer)
{
    fake_firmware::current->enter("Read");
    fake_file *file = vol().file_of(self);
    if (file == nullptr || !file->is_open()) {
        fake_firmware::current->violation("Read of a file that is not open");
        return as_u64(efi_status::invalid_parameter);
    }
    file->reads.push_back(*size);
    // The request was logged first, so the log's length is the 1-based number of this Read;
    // failing_read 0 never matches. The log outlives a close, so the numbering runs on across
    // opens.
    if (int(file->reads.size()) == file->failing_read)
        return as_u64(file->read_failure);
    uint64_t n = *size;
    n = n < file->most_per_read ? n : file->most_per_read;
    // With 10 bytes of contents, the position at 8 and 4 asked, left is 2 and the Read gives 2.
    // The next one gives 0 with success, which is how the end of the file shows.
    uint64_t left = file->contents.size() - file->position;
    n = n < left ? n : left;
    if (n != 0) // an empty file's contents may have no storage at all
        memcpy(buffer, file->contents.data() + file->position, n);
    file->position += n;
    *size = n;
    return as_u64(efi_status::success);
}

// UEFI 2.10 s13.5 GetInfo(EFI_FILE_INFO)
FAKE_EFIAPI uint64_t fake_get_info(efi_file_protocol *self, const efi_guid *type, uint64_t *size, void *buffer)
{
    fake_firmware &fw = *fake_firmware::current;
    fw.enter("GetInfo");
    fake_file *file = vol().file_of(self);
    if (file == nullptr || !file->is_open() || type == nullptr || !(*type == efi_file_info_id)) {
        fw.violation("GetInfo other than EFI_FILE_INFO of an open file");
        return as_u64(efi_status::invalid_parameter);
    }
    // The name follows the record as UTF-16 with its zero: a name of 6 units adds 14 bytes.
    uint64_t needed = sizeof(efi_file_info) + 2 * (file->name.size() + 1);
    if (buffer == nullptr || *size == 0) {
        *size = file->short_info != 0 ? file->short_info : needed;
        return as_u64(file->info_size_status);
    }
    if (file->short_info != 0) { // a faulty firmware: success with a record cut short
        std::vector<uint8_t> record(needed, 0);
        reinterpret_cast<efi_file_info *>(record.data())->file_size = file->contents.size();
        *size = *size < needed ? *size : needed;
        memcpy(buffer, record.data(), *size);
        return as_u64(efi_status::success);
    }
    // Asks for 8 bytes more than offered even if the buffer would do, so info_grows = 2 takes a
    // caller from 100 to 108 to 116 before the record comes.
    if (file->info_grows > 0) {
        file->info_grows--;
        *size += 8; // the name grew, say
        return as_u64(efi_status::buffer_too_small);
    }
    if (*size < needed) {
        *size = needed;
        return as_u64(efi_status::buffer_too_small);
    }
    if (file->info_status != efi_status::success)
        return as_u64(file->info_status);
    auto *info = static_cast<efi_file_info *>(buffer);
    memset(info, 0, sizeof *info);
    info->size = needed;
    info->file_size = file->reported_size != ~0ull ? file->reported_size : file->contents.size();
    // Rounded up to 512 bytes: 513 bytes of contents give 1024.
    info->physical_size = (file->contents.size() + 511) & ~uint64_t(511);
    memcpy(info + 1, file->name.c_str(), 2 * (file->name.size() + 1));
    return as_u64(efi_status::success);
}

void set_file_members(efi_file_protocol &p)
{
    p.revision = 0x00010000;
    p.open = reinterpret_cast<uint64_t>(&fake_open);
    p.close = reinterpret_cast<uint64_t>(&fake_close);
    p.read = reinterpret_cast<uint64_t>(&fake_read);
    p.get_info = reinterpret_cast<uint64_t>(&fake_get_info);
}

} // namespace

fake_volume::fake_volume(fake_firmware &firmware)
{
    current = this;
    device_handle = firmware.new_handle();
    protocol.revision = 0x00010000;
    protocol.open_volume = reinterpret_cast<uint64_t>(&fake_open_volume);
    set_file_members(root);
    firmware.add_protocol(device_handle, efi_simple_file_system_protocol_guid, &protocol);
    firmware.loaded_image.device_handle = device_handle;
}

fake_file &fake_volume::add_file(const std::u16string &name, std::vector<uint8_t> contents)
{
    fake_file &file = files.emplace_back();
    file.name = name;
    file.contents = std::move(contents);
    set_file_members(file.protocol);
    return file;
}

fake_file &fake_volume::add_file(const std::u16string &name, uint64_t size)
{
    // The seed depends on how many files exist already: 7 for the first, 0x38 for the second, so
    // neighbouring files differ in their bytes.
    return add_file(name, file_pattern(size, uint8_t(files.size() * 0x31 + 7)));
}

int fake_volume::files_open() const
{
    int open = 0;
    for (const auto &file : files)
        open += file.opens - file.closes;
    return open;
}

fake_file *fake_volume::file_of(const efi_file_protocol *p)
{
    for (auto &file : files)
        if (&file.protocol == p)
            return &file;
    return nullptr;
}

// Adding i >> 8 keeps neighbouring 256-byte blocks from being equal: byte 0 is seed, byte 256 is
// seed + 1. Data read from an offset wrong by one such block thus does not compare equal.
std::vector<uint8_t> file_pattern(uint64_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (uint64_t i = 0; i < size; i++)
        bytes[i] = uint8_t(seed + i * 13 + (i >> 8));
    return bytes;
}
