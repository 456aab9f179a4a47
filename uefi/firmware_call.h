// The firmware call bridge (firmware_call_thunk.S) and the typed calls
// through it.
//
// The stub is compiled for the System V convention; UEFI services expect the
// Microsoft x64 one. Every firmware call goes through firmware_call_thunk,
// reached through firmware_config.call_thunk (never by a direct reference:
// in the image that word holds the bridge's link address until an entry
// adds the run-time address of the pm_part to it).
#pragma once

#include <stdint.h>

#include <type_traits>

#include "firmware/uefi/efi_types.h"
#include "uefi/firmware_config.h"

extern "C" {
// System V in: function in RDI, a1-a5 in RSI, RDX, RCX, R8, R9, a6 on the
// stack. Microsoft x64 out: a1-a4 in RCX, RDX, R8, R9, a5 and a6 above the
// 32-byte shadow space, the stack 16-byte aligned at the call. Keeps CR0
// and xmm0-xmm5 as they were; returns the firmware's RAX.
__attribute__((visibility("hidden"))) uint64_t firmware_call_thunk(uint64_t function, uint64_t a1, uint64_t a2,
                                                                   uint64_t a3, uint64_t a4, uint64_t a5, uint64_t a6);
}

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
    return firmware_call(get_firmware_config()->locate_handle, efi_locate_search_type::by_protocol, protocol, nullptr,
                         buffer_size, buffer);
}
inline efi_status exit_boot_services(efi_handle image_handle, uint64_t map_key)
{
    return firmware_call(get_firmware_config()->exit_boot_services, image_handle, map_key);
}
} // namespace boot_services
