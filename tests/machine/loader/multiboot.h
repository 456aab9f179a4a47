// Multiboot (version 1) as far as the test loader uses it, written from the
// Multiboot Specification 0.6.96.
#pragma once

#define MULTIBOOT_HEADER_MAGIC 0x1badb002     /* Multiboot 0.6.96 s3.1.2 */
#define MULTIBOOT_BOOTLOADER_MAGIC 0x2badb002 /* in EAX at entry, s3.2 */
#define MULTIBOOT_PAGE_ALIGN 0x00000001       /* modules on 4 KiB boundaries */
#define MULTIBOOT_MEMORY_INFO 0x00000002      /* mem_* and mmap_* wanted */

#ifndef __ASSEMBLER__
#include <stdint.h>

// The information structure, Multiboot 0.6.96 s3.3.
struct __attribute__((packed)) multiboot_info {
    uint32_t flags;
    uint32_t mem_lower; // KiB below 1 MiB (flags bit 0)
    uint32_t mem_upper; // KiB from 1 MiB to the first hole (flags bit 0)
    uint32_t boot_device;
    uint32_t cmdline;
    uint32_t mods_count; // flags bit 3
    uint32_t mods_addr;
    uint32_t syms[4];
    uint32_t mmap_length; // flags bit 6
    uint32_t mmap_addr;
};

enum multiboot_info_flag : uint32_t {
    multiboot_info_memory = 1u << 0,
    multiboot_info_modules = 1u << 3,
    multiboot_info_memory_map = 1u << 6,
};

struct __attribute__((packed)) multiboot_module {
    uint32_t mod_start;
    uint32_t mod_end; // first byte after the module
    uint32_t string;  // the module's command line
    uint32_t reserved;
};

// One memory map entry; `size` counts the bytes after itself, so the next
// entry starts size + 4 bytes further on.
struct __attribute__((packed)) multiboot_memory_range {
    uint32_t size;
    uint64_t base_addr;
    uint64_t length;
    uint32_t type; // 1 = available RAM
};

static_assert(sizeof(multiboot_info) == 52, "multiboot_info up to mmap_addr");
static_assert(sizeof(multiboot_module) == 16, "multiboot_module");
static_assert(sizeof(multiboot_memory_range) == 24, "multiboot_memory_range");
#endif
