// load_named_files: every file named by an option of the command line, read
// back to back into one allocation.
//
// A name starts after the option text and any run of '/' and '\', and ends
// at a NUL, a blank or a newline; tabs and every other byte belong to it. The
// option is a plain substring, so it also matches inside a longer word.
#include "uefi/named_files.h"

#include "lib/freestanding.h"
#include "uefi/console.h"
#include "uefi/file_access.h"
#include "uefi/firmware_call.h"
#include "uefi/memory.h"

uint64_t read_chunk_size = default_read_chunk_size;

namespace {

// Units of the name buffer, its terminating zero included.
constexpr int name_buffer_units = 256;

bool ends_name(char c) { return c == 0 || c == ' ' || c == '\n'; }

const char *skip_leading_slashes(const char *p)
{
    while (*p == '/' || *p == '\\')
        p++;
    return p;
}

uint64_t count_names(const char *command_line, const char *option, size_t option_length)
{
    uint64_t count = 0;
    const char *p = command_line;
    while (*p != 0) {
        const char *hit = freestanding::str_find(p, option);
        if (hit == nullptr)
            break;
        p = skip_leading_slashes(hit + option_length);
        while (!ends_name(*p))
            p++;
        count++;
    }
    return count;
}

// Copies the next name found from `p` into `name` as the firmware wants it:
// each byte one unit, sign-extended (no UTF-8 decoding), '/' as '\', at
// most 255 units. Returns the first byte not copied, null when there is no
// further occurrence.
const char *copy_next_name(const char *p, const char *option, size_t option_length, char16_t *name)
{
    const char *hit = freestanding::str_find(p, option);
    if (hit == nullptr)
        return nullptr;
    p = skip_leading_slashes(hit + option_length);
    int units = 0;
    for (; !ends_name(*p) && units < name_buffer_units - 1; p++)
        name[units++] = firmware_text_unit(*p == '/' ? '\\' : *p);
    name[units] = 0;
    return p;
}

void close_files(named_file_entry *files, uint64_t first, uint64_t end)
{
    for (uint64_t i = first; i < end; i++)
        file_close(files[i].file_handle);
}

// The sizes are the firmware's word: their sum may pass 2^64.
struct named_files_total {
    uint64_t bytes;
    bool wrapped;
};

// The opening pass: every name opened and measured, the total size summed.
// On failure the files it opened are closed again. Should the pass run out
// of occurrences, *count comes down to those found; it cannot, since it
// resumes no later than the counting pass did.
efi_status open_named_files(efi_loaded_image_protocol *image, const char *command_line, const char *option,
                            size_t option_length, named_file_entry *files, uint64_t *count, named_files_total *total)
{
    char16_t name[name_buffer_units];
    efi_file_protocol *root = nullptr;
    efi_status status = efi_status::success;
    const char *p = command_line;
    uint64_t opened = 0;
    *total = {};
    for (; opened < *count; opened++) {
        p = copy_next_name(p, option, option_length, name);
        if (p == nullptr) {
            *count = opened;
            break;
        }
        if (opened == 0) {
            status = open_boot_volume(image, &root);
            if (status != efi_status::success)
                return status;
        }
        status = open_file_get_size(root, name, &files[opened].file_handle, &files[opened].file_size);
        if (status != efi_status::success)
            break;
        uint64_t size = files[opened].file_size;
        total->wrapped |= size > ~uint64_t(0) - total->bytes;
        total->bytes += size;
    }
    // Nothing later needs the root once every file is open.
    if (root != nullptr)
        file_close(root);
    if (status != efi_status::success) {
        close_files(files, 0, opened);
        return status;
    }
    return efi_status::success;
}

// Reads every file to its place and closes it. *still_open tells the first
// file not yet closed: count on success, j after a failure at file j.
efi_status read_named_files(named_file_entry *files, uint64_t count, uint64_t address, uint64_t *still_open)
{
    auto *destination = efi_at<uint8_t>(address);
    for (uint64_t j = 0; j < count; j++) {
        *still_open = j;
        uint64_t left = files[j].file_size;
        while (left > 0) {
            uint64_t asked = left < read_chunk_size ? left : read_chunk_size;
            uint64_t got = asked;
            efi_status status = file_read(files[j].file_handle, &got, destination);
            // A Read that succeeds without progress (or claims more than
            // asked) would never finish the file: a failed read as well.
            if (status == efi_status::success && (got == 0 || got > asked))
                status = got == 0 ? efi_status::end_of_file : efi_status::bad_buffer_size;
            if (status != efi_status::success) {
                console_print("EFI stub: ERROR: Failed to read file\n");
                return status;
            }
            destination += got;
            left -= got;
        }
        file_close(files[j].file_handle);
    }
    *still_open = count;
    return efi_status::success;
}

// Pages for the total below the limit, then every file read into them. On
// failure the pages are given back and *still_open tells the first file not
// yet read and closed.
efi_status place_named_files(named_file_entry *files, uint64_t count, named_files_total total, uint64_t limit,
                             uint64_t *address, uint64_t *still_open)
{
    *still_open = 0;
    // A total that wrapped, or one larger than the limit, has no place below
    // it: refused as the allocator refuses what does not fit.
    efi_status status = total.wrapped || total.bytes > limit
                            ? efi_status::not_found
                            : alloc_pages_highest_below(total.bytes, efi_page_size, address, limit);
    if (status != efi_status::success) {
        console_print("EFI stub: ERROR: Failed to alloc highmem for files\n");
        return status;
    }
    // alloc_pages_highest_below keeps the whole range below the limit; the
    // start is checked again so a placement fault cannot pass unnoticed.
    if (*address > limit) {
        console_print("EFI stub: ERROR: We've run out of free low memory\n");
        status = efi_status::invalid_parameter;
    } else {
        status = read_named_files(files, count, *address, still_open);
    }
    if (status != efi_status::success)
        free_pages_rounded(total.bytes, *address);
    return status;
}

} // namespace

efi_status load_named_files(efi_loaded_image_protocol *image, const char *command_line, const char *option,
                            uint64_t limit, uint64_t *address, uint64_t *size)
{
    if (address == nullptr || size == nullptr)
        return efi_status::invalid_parameter;
    *address = 0;
    *size = 0;
    size_t option_length = freestanding::str_length(option);
    if (command_line == nullptr || option_length == 0)
        return efi_status::success;

    uint64_t count = count_names(command_line, option, option_length);
    if (count == 0)
        return efi_status::success;

    void *list = nullptr;
    efi_status status = boot_services::allocate_pool(count * sizeof(named_file_entry), &list);
    if (efi_failed(status)) {
        console_print("EFI stub: ERROR: Failed to alloc mem for file handle list\n");
        return status;
    }
    auto *files = static_cast<named_file_entry *>(list);

    named_files_total total{};
    status = open_named_files(image, command_line, option, option_length, files, &count, &total);
    if (status != efi_status::success) {
        (void)boot_services::free_pool(list);
        return status;
    }
    uint64_t pages_address = 0;
    uint64_t still_open = 0;
    if (total.bytes != 0 || total.wrapped)
        status = place_named_files(files, count, total, limit, &pages_address, &still_open);
    close_files(files, still_open, count);
    (void)boot_services::free_pool(list);
    if (status != efi_status::success)
        return status;
    *address = pages_address;
    *size = total.bytes;
    return efi_status::success;
}
