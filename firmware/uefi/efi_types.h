// The UEFI types the stub and the handover test loader use, written from the
// UEFI 2.10 specification: only what is called or read. Members neither
// touches stay as untyped 64-bit words so that the later offsets are right;
// the offsets relied on are checked below.
//
// Firmware tables hold addresses as u64 words: the stub runs in the
// firmware's identity mapping, and calls function members only through
// firmware_call_thunk (uefi/firmware_call.h).
//
// The graphics and PCI I/O protocols live in efi_graphics.h and efi_pci.h.
#pragma once

#include <stddef.h>
#include <stdint.h>

// --- EFI_STATUS (UEFI 2.10 appendix D) ---------------------------------------
// The firmware's 64-bit status, passed up unchanged. Errors have the high bit
// set; only the codes the stub or its tests name are listed.
constexpr uint64_t efi_error_bit = uint64_t(1) << 63;

enum class efi_status : uint64_t {
    success = 0,
    load_error = efi_error_bit | 1,
    invalid_parameter = efi_error_bit | 2,
    unsupported = efi_error_bit | 3,
    bad_buffer_size = efi_error_bit | 4,
    buffer_too_small = efi_error_bit | 5,
    device_error = efi_error_bit | 7,
    out_of_resources = efi_error_bit | 9,
    no_media = efi_error_bit | 12,
    not_found = efi_error_bit | 14,
    access_denied = efi_error_bit | 15,
    end_of_file = efi_error_bit | 31,
};

[[nodiscard]] constexpr bool efi_failed(efi_status status)
{
    return (static_cast<uint64_t>(status) & efi_error_bit) != 0;
}

// EFI_HANDLE: an opaque address.
using efi_handle = uint64_t;

// --- EFI_GUID (UEFI 2.10 appendix A) -------------------------------------------
struct efi_guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};
static_assert(sizeof(efi_guid) == 16);

constexpr bool operator==(const efi_guid &a, const efi_guid &b)
{
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; i++)
        if (a.data4[i] != b.data4[i])
            return false;
    return true;
}

// UEFI 2.10 s9.1 EFI_LOADED_IMAGE_PROTOCOL_GUID
constexpr efi_guid efi_loaded_image_protocol_guid = {
    0x5b1b31a1, 0x9562, 0x11d2, {0x8e, 0x3f, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
// UEFI 2.10 s13.4 EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID
constexpr efi_guid efi_simple_file_system_protocol_guid = {
    0x964e5b22, 0x6459, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};
// UEFI 2.10 s13.5.16 EFI_FILE_INFO_ID
constexpr efi_guid efi_file_info_id = {0x09576e92, 0x6d3f, 0x11d2, {0x8e, 0x39, 0x00, 0xa0, 0xc9, 0x69, 0x72, 0x3b}};

// --- EFI_TABLE_HEADER (UEFI 2.10 s4.2) -----------------------------------------
struct efi_table_header {
    uint64_t signature;
    uint32_t revision;
    uint32_t header_size;
    uint32_t crc32;
    uint32_t reserved;
};
static_assert(sizeof(efi_table_header) == 24);

// --- EFI_SYSTEM_TABLE (UEFI 2.10 s4.3) -----------------------------------------
constexpr uint64_t efi_system_table_signature = 0x5453595320494249; // "IBI SYST"

struct efi_system_table {
    efi_table_header header;
    uint64_t firmware_vendor;
    uint32_t firmware_revision;
    uint32_t padding_24;
    uint64_t console_in_handle;
    uint64_t con_in;
    uint64_t console_out_handle;
    uint64_t con_out; // EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *
    uint64_t standard_error_handle;
    uint64_t std_err;
    uint64_t runtime_services;
    uint64_t boot_services; // EFI_BOOT_SERVICES *
    uint64_t number_of_table_entries;
    uint64_t configuration_table;
};
static_assert(offsetof(efi_system_table, con_out) == 0x40);
static_assert(offsetof(efi_system_table, boot_services) == 0x60);
static_assert(sizeof(efi_system_table) == 0x78);

// --- EFI_BOOT_SERVICES (UEFI 2.10 s4.4) -----------------------------------------
// Up to ExitBootServices, the last member the stub calls; nothing after it is
// read. The signatures of the called members are given with each.
struct efi_boot_services {
    efi_table_header header;
    uint64_t raise_tpl;
    uint64_t restore_tpl;
    // s7.2 AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE memory_type,
    //                    UINTN pages, EFI_PHYSICAL_ADDRESS *memory)
    uint64_t allocate_pages;
    // s7.2 FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
    uint64_t free_pages;
    // s7.2 GetMemoryMap(UINTN *map_size, EFI_MEMORY_DESCRIPTOR *map,
    //                   UINTN *map_key, UINTN *descriptor_size, UINT32 *descriptor_version)
    uint64_t get_memory_map;
    // s7.2 AllocatePool(EFI_MEMORY_TYPE pool_type, UINTN size, VOID **buffer)
    uint64_t allocate_pool;
    // s7.2 FreePool(VOID *buffer)
    uint64_t free_pool;
    uint64_t create_event;
    uint64_t set_timer;
    uint64_t wait_for_event;
    uint64_t signal_event;
    uint64_t close_event;
    uint64_t check_event;
    uint64_t install_protocol_interface;
    uint64_t reinstall_protocol_interface;
    uint64_t uninstall_protocol_interface;
    // s7.3 HandleProtocol(EFI_HANDLE handle, EFI_GUID *protocol, VOID **interface)
    uint64_t handle_protocol;
    uint64_t reserved;
    uint64_t register_protocol_notify;
    // s7.3 LocateHandle(EFI_LOCATE_SEARCH_TYPE search_type, EFI_GUID *protocol,
    //                   VOID *search_key, UINTN *buffer_size, EFI_HANDLE *buffer)
    uint64_t locate_handle;
    uint64_t locate_device_path;
    uint64_t install_configuration_table;
    uint64_t load_image;
    uint64_t start_image;
    uint64_t exit;
    uint64_t unload_image;
    // s7.4 ExitBootServices(EFI_HANDLE image_handle, UINTN map_key)
    uint64_t exit_boot_services;
};
static_assert(offsetof(efi_boot_services, allocate_pages) == 0x28);
static_assert(offsetof(efi_boot_services, free_pages) == 0x30);
static_assert(offsetof(efi_boot_services, get_memory_map) == 0x38);
static_assert(offsetof(efi_boot_services, allocate_pool) == 0x40);
static_assert(offsetof(efi_boot_services, free_pool) == 0x48);
static_assert(offsetof(efi_boot_services, handle_protocol) == 0x98);
static_assert(offsetof(efi_boot_services, locate_handle) == 0xb0);
static_assert(offsetof(efi_boot_services, exit_boot_services) == 0xe8);

// UEFI 2.10 s7.2 EFI_ALLOCATE_TYPE
enum class efi_allocate_type : uint32_t {
    allocate_any_pages = 0,
    allocate_max_address = 1,
    allocate_address = 2,
};

// UEFI 2.10 s7.2 EFI_MEMORY_TYPE
enum class efi_memory_type : uint32_t {
    reserved_memory_type = 0,
    loader_code = 1,
    loader_data = 2,
    boot_services_code = 3,
    boot_services_data = 4,
    runtime_services_code = 5,
    runtime_services_data = 6,
    conventional_memory = 7,
    unusable_memory = 8,
    acpi_reclaim_memory = 9,
    acpi_memory_nvs = 10,
    memory_mapped_io = 11,
    memory_mapped_io_port_space = 12,
    pal_code = 13,
    persistent_memory = 14,
};

// UEFI 2.10 s7.3 EFI_LOCATE_SEARCH_TYPE
enum class efi_locate_search_type : uint32_t {
    all_handles = 0,
    by_register_notify = 1,
    by_protocol = 2,
};

// --- EFI_MEMORY_DESCRIPTOR (UEFI 2.10 s7.2 GetMemoryMap) -------------------
// The firmware's records lie descriptor_size bytes apart, which may exceed
// sizeof(efi_memory_descriptor); never index an array of them.
struct efi_memory_descriptor {
    uint32_t type; // EFI_MEMORY_TYPE, raw: the firmware may report any value
    uint32_t padding_04;
    uint64_t physical_start;
    uint64_t virtual_start;
    uint64_t number_of_pages; // 4 KiB pages
    uint64_t attribute;
};
static_assert(offsetof(efi_memory_descriptor, type) == 0x00);
static_assert(offsetof(efi_memory_descriptor, physical_start) == 0x08);
static_assert(offsetof(efi_memory_descriptor, number_of_pages) == 0x18);
static_assert(offsetof(efi_memory_descriptor, attribute) == 0x20);
static_assert(sizeof(efi_memory_descriptor) == 0x28);

constexpr uint64_t efi_page_size = 0x1000;
constexpr uint64_t efi_memory_wb = 0x8; // s7.2 EFI_MEMORY_WB attribute bit

// --- EFI_LOADED_IMAGE_PROTOCOL (UEFI 2.10 s9.1) -------------------------------
struct efi_loaded_image_protocol {
    uint32_t revision;
    uint32_t padding_04;
    efi_handle parent_handle;
    uint64_t system_table;
    efi_handle device_handle; // the volume the image was loaded from
    uint64_t file_path;
    uint64_t reserved;
    uint32_t load_options_size; // bytes
    uint32_t padding_34;
    uint64_t load_options; // UTF-16 text, not necessarily NUL-terminated
    uint64_t image_base;
    uint64_t image_size;
    uint32_t image_code_type;
    uint32_t image_data_type;
    uint64_t unload;
};
static_assert(offsetof(efi_loaded_image_protocol, device_handle) == 0x18);
static_assert(offsetof(efi_loaded_image_protocol, load_options_size) == 0x30);
static_assert(offsetof(efi_loaded_image_protocol, load_options) == 0x38);
static_assert(offsetof(efi_loaded_image_protocol, image_base) == 0x40);
static_assert(sizeof(efi_loaded_image_protocol) == 0x60);

// --- EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL (UEFI 2.10 s12.4) ------------------------
struct efi_simple_text_output_protocol {
    uint64_t reset;
    // s12.4 OutputString(This, CHAR16 *string)
    uint64_t output_string;
    uint64_t test_string;
    uint64_t query_mode;
    uint64_t set_mode;
    uint64_t set_attribute;
    uint64_t clear_screen;
    uint64_t set_cursor_position;
    uint64_t enable_cursor;
    uint64_t mode;
};
static_assert(offsetof(efi_simple_text_output_protocol, output_string) == 0x08);
static_assert(sizeof(efi_simple_text_output_protocol) == 0x50);

// --- EFI_SIMPLE_FILE_SYSTEM_PROTOCOL (UEFI 2.10 s13.4) ------------------------
struct efi_simple_file_system_protocol {
    uint64_t revision;
    // s13.4 OpenVolume(This, EFI_FILE_PROTOCOL **root)
    uint64_t open_volume;
};
static_assert(offsetof(efi_simple_file_system_protocol, open_volume) == 0x08);

// --- EFI_FILE_PROTOCOL (UEFI 2.10 s13.5) --------------------------------------
constexpr uint64_t efi_file_mode_read = 0x1;

struct efi_file_protocol {
    uint64_t revision;
    // s13.5 Open(This, EFI_FILE_PROTOCOL **new_handle, CHAR16 *file_name,
    //            UINT64 open_mode, UINT64 attributes)
    uint64_t open;
    // s13.5 Close(This)
    uint64_t close;
    uint64_t delete_file;
    // s13.5 Read(This, UINTN *buffer_size, VOID *buffer)
    uint64_t read;
    uint64_t write;
    uint64_t get_position;
    uint64_t set_position;
    // s13.5 GetInfo(This, EFI_GUID *information_type, UINTN *buffer_size, VOID *buffer)
    uint64_t get_info;
    uint64_t set_info;
    uint64_t flush;
};
static_assert(offsetof(efi_file_protocol, open) == 0x08);
static_assert(offsetof(efi_file_protocol, close) == 0x10);
static_assert(offsetof(efi_file_protocol, read) == 0x20);
static_assert(offsetof(efi_file_protocol, get_info) == 0x40);

// --- EFI_FILE_INFO (UEFI 2.10 s13.5.16) ---------------------------------------
struct efi_time {
    uint8_t bytes[16]; // never read
};

struct efi_file_info {
    uint64_t size; // of the whole record, name included
    uint64_t file_size;
    uint64_t physical_size;
    efi_time create_time;
    efi_time last_access_time;
    efi_time modification_time;
    uint64_t attribute;
    // char16_t file_name[]; NUL-terminated, follows
};
static_assert(offsetof(efi_file_info, file_size) == 0x08);
static_assert(sizeof(efi_file_info) == 0x50);

// --- addresses -------------------------------------------------------------
// Firmware tables are identity mapped: an address is where the data lies.
template <typename T>
[[nodiscard]] inline T *efi_at(uint64_t address)
{
    return reinterpret_cast<T *>(static_cast<uintptr_t>(address));
}

template <typename T>
[[nodiscard]] inline uint64_t efi_address(T *pointer)
{
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer));
}
