// The EFI test loader of the handover road: an EFI application that loads
// the boot image from its own volume, places the pm_part, fills a block the
// way an EFI-aware boot loader does and calls efi_handover_entry.
//
// What it does is set by handover.cfg beside it on the volume, one word:
//   preferred   the pm_part at the image's preferred_load_address, or at the
//               first free place aligned to load_alignment above it, which
//               the block then names as preferred_load_address
//   aligned     the pm_part at the first free place aligned to load_alignment
//               above preferred_load_address, which the block keeps as the
//               image has it: a place the image can run from as it lies
//   aligned_initrd_inside
//               as aligned, with a 4 KiB initrd in the last page of the
//               reserved work area, where the extraction would overwrite it
//   elsewhere   the pm_part at the highest free place below 2 GiB
// Progress goes to the firmware console; a failure returns to the firmware.
#include "firmware/uefi/efi_types.h"
#include "image/block_rules.h"
#include "image/boot_parameter_block.h"

namespace {

constexpr const char16_t image_name[] = u"BOOTIMG.BIN";
constexpr const char16_t config_name[] = u"handover.cfg";
constexpr char command_line[] = "earlyprintk=ttyS0,115200 kernel_hold handover_loader";
constexpr uint32_t loader_record_type = 0x7e;
constexpr char loader_record_data[16] = {'h', 'a', 'n', 'd', 'o', 'v', 'e', 'r',
                                         '-', 'l', 'o', 'a', 'd', 'e', 'r', '!'};

efi_system_table *system_table;
efi_boot_services *services;

// On this target the default calling convention is the firmware's own.
template <typename... Args>
efi_status call(uint64_t function, Args... args)
{
    using function_type = uint64_t (*)(Args...);
    return static_cast<efi_status>(reinterpret_cast<function_type>(function)(args...));
}

void print(const char16_t *text)
{
    auto *console = efi_at<efi_simple_text_output_protocol>(system_table->con_out);
    call(console->output_string, console, text);
}

void print_hex(uint64_t value)
{
    char16_t digits[19] = u"0x";
    for (int i = 0; i < 16; i++)
        digits[2 + i] = u"0123456789abcdef"[(value >> (60 - 4 * i)) & 0xf];
    digits[18] = 0;
    print(digits);
}

efi_status fail(const char16_t *what, efi_status status)
{
    print(u"handover loader: ");
    print(what);
    print(u"\r\n");
    return status;
}

void copy(void *destination, const void *source, uint64_t size)
{
    auto *d = static_cast<volatile uint8_t *>(destination);
    const auto *s = static_cast<const uint8_t *>(source);
    for (uint64_t i = 0; i < size; i++)
        d[i] = s[i];
}

void clear(void *destination, uint64_t size)
{
    auto *d = static_cast<volatile uint8_t *>(destination);
    for (uint64_t i = 0; i < size; i++)
        d[i] = 0;
}

// The whole file `name` below `root` in a pool buffer.
efi_status read_file(efi_file_protocol *root, const char16_t *name, uint8_t **data, uint64_t *size)
{
    efi_file_protocol *file = nullptr;
    efi_status status = call(root->open, root, &file, name, efi_file_mode_read, uint64_t(0));
    if (efi_failed(status))
        return status;
    uint8_t info_buffer[0x200];
    uint64_t info_size = sizeof(info_buffer);
    efi_guid info_id = efi_file_info_id;
    status = call(file->get_info, file, &info_id, &info_size, info_buffer);
    if (efi_failed(status))
        return status;
    *size = reinterpret_cast<efi_file_info *>(info_buffer)->file_size;
    void *buffer = nullptr;
    status = call(services->allocate_pool, efi_memory_type::loader_data, *size + 1, &buffer);
    if (efi_failed(status))
        return status;
    *data = static_cast<uint8_t *>(buffer);
    uint64_t read = *size;
    status = call(file->read, file, &read, buffer);
    call(file->close, file);
    if (!efi_failed(status) && read != *size)
        status = efi_status::device_error;
    (*data)[*size] = 0;
    return status;
}

efi_status open_own_volume(efi_handle image, efi_file_protocol **root)
{
    efi_guid loaded_image_guid = efi_loaded_image_protocol_guid;
    efi_loaded_image_protocol *loaded = nullptr;
    efi_status status = call(services->handle_protocol, image, &loaded_image_guid, &loaded);
    if (efi_failed(status))
        return status;
    efi_guid file_system_guid = efi_simple_file_system_protocol_guid;
    efi_simple_file_system_protocol *file_system = nullptr;
    status = call(services->handle_protocol, loaded->device_handle, &file_system_guid, &file_system);
    if (efi_failed(status))
        return status;
    return call(file_system->open_volume, file_system, root);
}

bool starts_with(const uint8_t *text, const char *word)
{
    for (; *word != 0; word++, text++)
        if (*text != uint8_t(*word))
            return false;
    return true;
}

} // namespace

extern "C" efi_status loader_main(efi_handle image, efi_system_table *table)
{
    system_table = table;
    services = efi_at<efi_boot_services>(table->boot_services);
    print(u"handover loader: start\r\n");

    efi_file_protocol *root = nullptr;
    efi_status status = open_own_volume(image, &root);
    if (efi_failed(status))
        return fail(u"no volume", status);
    uint8_t *config = nullptr, *file = nullptr;
    uint64_t config_size = 0, file_size = 0;
    if (efi_failed(status = read_file(root, config_name, &config, &config_size)))
        return fail(u"no handover.cfg", status);
    if (efi_failed(status = read_file(root, image_name, &file, &file_size)))
        return fail(u"no BOOTIMG.BIN", status);

    // The pm_part, placed as boot_header asks: run_size bytes from its start.
    const auto *header = reinterpret_cast<const boot_header *>(file + HDR_SETUP_SECTOR_COUNT);
    uint64_t pm_part_offset = (uint64_t(header->setup_sector_count) + 1) * SECTOR_SIZE;
    uint64_t pm_part_size = uint64_t(header->pm_part_paragraphs) * 16;
    uint64_t pages = (uint64_t(header->run_size) + 0xfff) / 0x1000;
    uint64_t address;
    bool at_preferred = starts_with(config, "preferred");
    if (at_preferred || starts_with(config, "aligned")) {
        // The image's own preferred address (or, aligned, the first place
        // above it), else the first aligned place above that is free; at
        // preferred, the block then names that place as preferred.
        status = efi_status::not_found;
        address = header->preferred_load_address + (at_preferred ? 0 : header->load_alignment);
        for (; efi_failed(status) && address < 0x80000000; address += header->load_alignment)
            status = call(services->allocate_pages, efi_allocate_type::allocate_address, efi_memory_type::loader_data,
                          pages, &address);
        address -= efi_failed(status) ? 0 : header->load_alignment;
    } else {
        address = 0x7fffffff;
        status = call(services->allocate_pages, efi_allocate_type::allocate_max_address, efi_memory_type::loader_data,
                      pages, &address);
    }
    if (efi_failed(status))
        return fail(u"no room for the pm_part", status);
    print(u"handover loader: pm_part at ");
    print_hex(address);
    print(u"\r\n");
    copy(efi_at<void>(address), file + pm_part_offset, pm_part_size);
    clear(efi_at<uint8_t>(address) + pm_part_size, pages * 0x1000 - pm_part_size);

    // The block: the image's boot_header, this loader's words, a text screen
    // and an extra data record of its own, all of which efi_main must respect
    // or replace as it should.
    uint64_t block_address = 0xffffffff;
    status = call(services->allocate_pages, efi_allocate_type::allocate_max_address, efi_memory_type::loader_data,
                  uint64_t(1), &block_address);
    if (efi_failed(status))
        return fail(u"no room for the block", status);
    auto *block = efi_at<boot_parameter_block>(block_address);
    clear(block, sizeof(*block));
    copy(&block->header, header, sizeof(*header));
    block->header.loader_type = 0xff;
    block->header.entry_32bit_address = uint32_t(address);
    if (starts_with(config, "aligned_initrd_inside"))
        set_block_initrd(*block, address + pages * 0x1000 - 0x1000, 0x1000);
    if (at_preferred)
        block->header.preferred_load_address = address;
    block->display_info.cursor_col = 5;
    block->display_info.cursor_row = 7;
    block->display_info.bios_video_mode = 3;
    block->display_info.text_cols = 80;
    block->display_info.text_rows = 25;
    block->display_info.display_type = DISPLAY_TYPE_VGA_TEXT;
    block->display_info.char_height = 16;

    void *text = nullptr;
    void *record_memory = nullptr;
    if (efi_failed(status = call(services->allocate_pool, efi_memory_type::loader_data, sizeof(command_line), &text)) ||
        efi_failed(status = call(services->allocate_pool, efi_memory_type::loader_data,
                                 sizeof(extra_data_record) + sizeof(loader_record_data), &record_memory)))
        return fail(u"no pool", status);
    copy(text, command_line, sizeof(command_line));
    set_block_command_line_address(*block, efi_address(text));
    auto *record = static_cast<extra_data_record *>(record_memory);
    record->next = 0;
    record->type = loader_record_type;
    record->len = sizeof(loader_record_data);
    copy(record + 1, loader_record_data, sizeof(loader_record_data));
    block->header.extra_data_list = efi_address(record);

    print(u"handover loader: calling efi_handover_entry\r\n");
    using handover_entry = __attribute__((sysv_abi)) void (*)(efi_handle, efi_system_table *, boot_parameter_block *);
    reinterpret_cast<handover_entry>(address + PM_EFI_HANDOVER_ENTRY)(image, table, block);
    return fail(u"efi_handover_entry returned", efi_status::load_error);
}
