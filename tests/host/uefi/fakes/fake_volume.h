// A fake boot volume: EFI_SIMPLE_FILE_SYSTEM_PROTOCOL on a device handle of
// its own (made the loaded image's DeviceHandle), a root directory and files
// whose every step can be made to fail. Members are ms_abi and called
// through the bridge like the fake firmware's services.
#pragma once

#include <stdint.h>

#include <deque>
#include <string>
#include <vector>

#include "tests/host/uefi/fakes/fake_firmware.h"

struct fake_file {
    efi_file_protocol protocol{};
    std::u16string name;
    std::vector<uint8_t> contents;

    // What the file answers.
    efi_status open_status = efi_status::success;
    efi_status info_size_status = efi_status::buffer_too_small; // GetInfo without a buffer
    int info_grows = 0;                                         // GetInfo with a buffer asks for more, this often
    efi_status info_status = efi_status::success;               // GetInfo with a large enough buffer
    uint64_t short_info = 0;        // not 0: GetInfo asks for this many bytes and succeeds into them with what fits
    uint64_t reported_size = ~0ull; // FileSize in the record; all ones: the contents' size
    uint64_t most_per_read = ~uint64_t(0); // a Read gives back at most this
    int failing_read = 0;                  // 1-based Read answered with read_failure
    efi_status read_failure = efi_status::device_error;

    // What happened to it.
    int opens = 0;
    int closes = 0;
    std::vector<uint64_t> reads; // bytes asked, per Read
    uint64_t position = 0;
    bool is_open() const { return opens > closes; }
};

class fake_volume {
public:
    explicit fake_volume(fake_firmware &firmware);
    ~fake_volume() { current = nullptr; }
    fake_volume(const fake_volume &) = delete;
    fake_volume &operator=(const fake_volume &) = delete;
    fake_file &add_file(const std::u16string &name, std::vector<uint8_t> contents);
    fake_file &add_file(const std::u16string &name, uint64_t size); // contents: a byte pattern

    efi_handle device_handle;
    efi_simple_file_system_protocol protocol{};
    efi_file_protocol root{};
    efi_status open_volume_status = efi_status::success;

    std::vector<std::u16string> opened_names; // every name given to Open, in order
    int root_opens = 0;
    int root_closes = 0;
    int files_open() const;
    std::deque<fake_file> files; // stable addresses

    fake_file *file_of(const efi_file_protocol *protocol);
    static fake_volume *current;
};

// The byte pattern of add_file(name, size), to compare what was read.
std::vector<uint8_t> file_pattern(uint64_t size, uint8_t seed);
