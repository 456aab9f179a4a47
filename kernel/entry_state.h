// What the kernel's entry records before it touches anything: the registers
// and processor state that the boot image handed over. entry.S fills it; the
// report reads it. Offsets are shared with the assembly.
#pragma once

#define ENTRY_RAX 0
#define ENTRY_RBX 8
#define ENTRY_RBP 16
#define ENTRY_RSI 24
#define ENTRY_RSP 32
#define ENTRY_R9 40
#define ENTRY_RFLAGS 48
#define ENTRY_CS 56
#define ENTRY_DS 64
#define ENTRY_ES 72
#define ENTRY_SS 80
#define ENTRY_FS 88
#define ENTRY_GS 96
#define ENTRY_CR0 104
#define ENTRY_CR3 112
#define ENTRY_CR4 120
#define ENTRY_EFER 128
#define ENTRY_GDTR 136 /* u16 limit, u64 base, as SGDT stores them */
#define ENTRY_IDTR 152
#define ENTRY_TR 168
#define ENTRY_LDTR 176
#define ENTRY_LOAD_ADDRESS 184 /* the entry's own run-time address */
#define ENTRY_STATE_SIZE 192

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

#include "arch/x86/descriptors.h"

struct entry_state {
    uint64_t rax, rbx, rbp, rsi, rsp, r9, rflags;
    uint64_t cs, ds, es, ss, fs, gs;
    uint64_t cr0, cr3, cr4, efer;
    pseudo_descriptor_64 gdtr; // as SGDT stores it
    uint8_t gdtr_padding[6];
    pseudo_descriptor_64 idtr;
    uint8_t idtr_padding[6];
    uint64_t tr, ldtr;
    uint64_t load_address;
};

static_assert(sizeof(entry_state) == ENTRY_STATE_SIZE, "entry_state size");
static_assert(offsetof(entry_state, rflags) == ENTRY_RFLAGS, "rflags");
static_assert(offsetof(entry_state, cs) == ENTRY_CS, "cs");
static_assert(offsetof(entry_state, gs) == ENTRY_GS, "gs");
static_assert(offsetof(entry_state, cr0) == ENTRY_CR0, "cr0");
static_assert(offsetof(entry_state, efer) == ENTRY_EFER, "efer");
static_assert(offsetof(entry_state, gdtr) == ENTRY_GDTR, "gdtr");
static_assert(offsetof(entry_state, idtr) == ENTRY_IDTR, "idtr");
static_assert(offsetof(entry_state, tr) == ENTRY_TR, "tr");
static_assert(offsetof(entry_state, load_address) == ENTRY_LOAD_ADDRESS, "load_address");
#endif
