// The firmware call bridge, the record of the firmware's entry points, and
// the firmware console.
//
// The stub is compiled for the System V convention; UEFI services expect the
// Microsoft x64 one. Every firmware call goes through firmware_call_thunk,
// reached through firmware_config.call_thunk (never by a direct reference:
// in the image that word holds the bridge's link address until an entry
// adds the run-time address of the pm_part to it).
#pragma once

#include <stdint.h>

#include <type_traits>

#include "uefi/efi_types.h"
#include "uefi/firmware_config_layout.h"

// The firmware's handles and entry points, in the image's initialised data.
// On the machine the pm_part's linker script lays the record out (so that
// call_thunk holds the bridge's link address without a run-time relocation);
// host builds define it themselves.
struct firmware_config_record {
    efi_handle image_handle{};
    uint64_t system_table{}; // efi_system_table *
    // Boot services and ConOut, copied from the system table.
    uint64_t allocate_pool{};
    uint64_t allocate_pages{};
    uint64_t get_memory_map{};
    uint64_t free_pool{};
    uint64_t free_pages{};
    uint64_t locate_handle{};
    uint64_t handle_protocol{};
    uint64_t exit_boot_services{};
    uint64_t console_out{}; // efi_simple_text_output_protocol *
    uint64_t call_thunk{};  // firmware_call_thunk, once fixed up
    uint8_t firmware_is_64bit{};
    uint8_t padding[7]{};
};
static_assert(sizeof(firmware_config_record) == FIRMWARE_CONFIG_SIZE);
static_assert(offsetof(firmware_config_record, image_handle) == FIRMWARE_CONFIG_IMAGE_HANDLE);
static_assert(offsetof(firmware_config_record, system_table) == FIRMWARE_CONFIG_SYSTEM_TABLE);
static_assert(offsetof(firmware_config_record, allocate_pool) == FIRMWARE_CONFIG_ALLOCATE_POOL);
static_assert(offsetof(firmware_config_record, allocate_pages) == FIRMWARE_CONFIG_ALLOCATE_PAGES);
static_assert(offsetof(firmware_config_record, get_memory_map) == FIRMWARE_CONFIG_GET_MEMORY_MAP);
static_assert(offsetof(firmware_config_record, free_pool) == FIRMWARE_CONFIG_FREE_POOL);
static_assert(offsetof(firmware_config_record, free_pages) == FIRMWARE_CONFIG_FREE_PAGES);
static_assert(offsetof(firmware_config_record, locate_handle) == FIRMWARE_CONFIG_LOCATE_HANDLE);
static_assert(offsetof(firmware_config_record, handle_protocol) == FIRMWARE_CONFIG_HANDLE_PROTOCOL);
static_assert(offsetof(firmware_config_record, exit_boot_services) == FIRMWARE_CONFIG_EXIT_BOOT_SERVICES);
static_assert(offsetof(firmware_config_record, console_out) == FIRMWARE_CONFIG_CONSOLE_OUT);
static_assert(offsetof(firmware_config_record, call_thunk) == FIRMWARE_CONFIG_CALL_THUNK);
static_assert(offsetof(firmware_config_record, firmware_is_64bit) == FIRMWARE_CONFIG_FIRMWARE_IS_64BIT);

extern "C" {
// The image's record and the word through which the entries' tail finds it.
__attribute__((visibility("hidden"))) extern firmware_config_record firmware_config;
__attribute__((visibility("hidden"))) extern uint64_t firmware_config_ptr;

// System V in: function in RDI, a1-a5 in RSI, RDX, RCX, R8, R9, a6 on the
// stack. Microsoft x64 out: a1-a4 in RCX, RDX, R8, R9, a5 and a6 above the
// 32-byte shadow space, the stack 16-byte aligned at the call. Keeps CR0
// and xmm0-xmm5 as they were; returns the firmware's RAX.
__attribute__((visibility("hidden"))) uint64_t firmware_call_thunk(uint64_t function, uint64_t a1, uint64_t a2,
                                                                   uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6);
}

// The record in use: set by build_boot_parameter_block and efi_main as
// their first step (zero-initialised data).
extern firmware_config_record *current_firmware_config;

[[nodiscard]] firmware_config_record *get_firmware_config();

// Copies ConOut and the eight boot services the stub calls from the system
// table into config. The caller has checked the signature.
void fill_firmware_services(firmware_config_record *config);

// The first step of both firmware roads: makes config the record in use and,
// when its system table carries the signature, fills its services. False
// without the signature: nothing is known of the console either, so nothing
// is printed and no service is copied.
[[nodiscard]] bool use_firmware_config(firmware_config_record *config);

// --- typed calls through the bridge ----------------------------------------

namespace firmware_call_detail {
template <typename T>
inline uint64_t as_word(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(value));
    else
        return static_cast<uint64_t>(value); // integers zero- or sign-extended, enums by value
}
inline uint64_t as_word(decltype(nullptr)) { return 0; }
} // namespace firmware_call_detail

// Calls `function` (a boot service from firmware_config or a member of a
// protocol's table) with up to six arguments, each widened to 64 bits; the
// arguments not given are passed as 0.
template <typename... Args>
inline efi_status firmware_call(uint64_t function, Args... args)
{
    static_assert(sizeof...(Args) <= 6, "the bridge moves six arguments");
    using thunk_type = uint64_t (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
    uint64_t words[6] = {firmware_call_detail::as_word(args)...};
    auto thunk = reinterpret_cast<thunk_type>(static_cast<uintptr_t>(get_firmware_config()->call_thunk));
    return static_cast<efi_status>(thunk(function, words[0], words[1], words[2], words[3], words[4], words[5]));
}

// The boot services of firmware_config, typed. Every pool and page
// allocation of the stub is EfiLoaderData, and every page allocation takes
// exactly the address the stub chose.
namespace boot_services {
inline efi_status allocate_pool(uint64_t size, void **buffer)
{
    return firmware_call(get_firmware_config()->allocate_pool, efi_memory_type::loader_data, size, buffer);
}
inline efi_status free_pool(void *buffer) { return firmware_call(get_firmware_config()->free_pool, buffer); }
inline efi_status allocate_pages_at(uint64_t address, uint64_t pages)
{
    uint64_t memory = address;
    return firmware_call(get_firmware_config()->allocate_pages, efi_allocate_type::allocate_address,
                         efi_memory_type::loader_data, pages, &memory);
}
inline efi_status free_pages(uint64_t address, uint64_t pages)
{
    return firmware_call(get_firmware_config()->free_pages, address, pages);
}
inline efi_status get_memory_map(uint64_t *map_size, void *map, uint64_t *map_key, uint64_t *descriptor_size,
                                 uint32_t *descriptor_version)
{
    return firmware_call(get_firmware_config()->get_memory_map, map_size, map, map_key, descriptor_size,
                         descriptor_version);
}
inline efi_status handle_protocol(efi_handle handle, const efi_guid *protocol, void **interface)
{
    return firmware_call(get_firmware_config()->handle_protocol, handle, protocol, interface);
}
// LocateHandle(ByProtocol, protocol, no search key, buffer_size, buffer).
inline efi_status locate_handle_by_protocol(const efi_guid *protocol, uint64_t *buffer_size, efi_handle *buffer)
{
    return firmware_call(get_firmware_config()->locate_handle, efi_locate_search_type::by_protocol, protocol,
                         nullptr, buffer_size, buffer);
}
inline efi_status exit_boot_services(efi_handle image_handle, uint64_t map_key)
{
    return firmware_call(get_firmware_config()->exit_boot_services, image_handle, map_key);
}
} // namespace boot_services

// The handles that carry `protocol`, in a pool buffer of the size a first
// LocateHandle asks for (UEFI 2.10 s7.3), *count of them; the caller frees
// the buffer. Null when that first answer is not BUFFER_TOO_SMALL (a success
// there means that no handle carries the protocol: *first_answer, unless
// null, tells), when the buffer cannot be had (allocation_failure_message,
// unless null, printed) or when the second LocateHandle fails.
[[nodiscard]] efi_handle *locate_handle_buffer(const efi_guid *protocol, uint64_t *count, efi_status *first_answer,
                                               const char *allocation_failure_message);

// --- the firmware console --------------------------------------------------

// One byte of the stub's text as one unit of the firmware's: sign-extended,
// with no UTF-8 decoding, so bytes 0x80-0xff become 0xff80-0xffff.
[[nodiscard]] constexpr char16_t firmware_text_unit(char byte)
{
    return static_cast<char16_t>(static_cast<int16_t>(static_cast<int8_t>(byte)));
}

// ConOut's OutputString(console_out, text16); returns its status.
efi_status console_output_utf16(const char16_t *text16);
// An ASCII text, one OutputString call per byte ("\n" is preceded by "\r");
// the console's status is ignored.
void console_print(const char *text);
