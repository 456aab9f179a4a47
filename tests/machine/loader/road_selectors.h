// The test loader's descriptor table and the record that carries the long
// mode hand-off into assembly. Shared by the C++ and the assembly.
#pragma once

#include "image/layout_constants.h"

// Slots of the loader's table. Flat 32-bit code and data sit where the
// system's convention wants them (SELECTOR_CODE, SELECTOR_DATA); the loader's
// own flat data, loaded with LOAD_FLAG_KEEP_SEGMENTS, and its 64-bit code
// come after, so that the kernel can tell the loader's selectors apart.
#define LOADER_SELECTOR_DATA 0x20
#define LOADER_SELECTOR_CODE64 0x28
#define LOADER_GDT_ENTRIES 6

// long_mode_handoff
#define HANDOFF_ENTRY 0
#define HANDOFF_BLOCK 8
#define HANDOFF_COPY_SOURCE 16
#define HANDOFF_COPY_DESTINATION 24
#define HANDOFF_COPY_LENGTH 32
#define HANDOFF_GDTR 40
#define HANDOFF_CR0 48
#define HANDOFF_CR3 52
#define HANDOFF_CR4 56
#define HANDOFF_EFER 60
#define HANDOFF_SIZE 64

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

#include "arch/x86/descriptors.h"

struct long_mode_handoff {
    uint64_t entry; // entry_64bit of the placed pm_part
    uint64_t block;
    uint64_t copy_source; // copied in long mode: the command line above 4 GiB
    uint64_t copy_destination;
    uint64_t copy_length;
    pseudo_descriptor_32 gdtr;
    uint16_t padding;
    uint32_t cr0, cr3, cr4, efer; // values written
};

static_assert(offsetof(long_mode_handoff, copy_length) == HANDOFF_COPY_LENGTH, "copy_length");
static_assert(offsetof(long_mode_handoff, gdtr) == HANDOFF_GDTR, "gdtr");
static_assert(offsetof(long_mode_handoff, cr0) == HANDOFF_CR0, "cr0");
static_assert(offsetof(long_mode_handoff, efer) == HANDOFF_EFER, "efer");
static_assert(sizeof(long_mode_handoff) == HANDOFF_SIZE, "long_mode_handoff size");
#endif
