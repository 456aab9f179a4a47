// Segment descriptors and the operand of the descriptor-table instructions
// (Intel SDM vol3 3.4.5, 3.5.1, 2.4.1). The descriptor is one expression
// that C++, GNU as and the preprocessed linker scripts all evaluate: every
// term is widened by multiplication, not by shifts, so the expression is
// the same 64-bit value in each of them.
#pragma once

// The formatter would read "(base) & mask" as a cast; it leaves the
// expressions as they are written.
// clang-format off
// (0x100000000 / 0x10000) is 0x10000 with a 64-bit type in C.
#define DESCRIPTOR_BASE_LOW_TERM(base) (((base) & 0xffffff) * (0x100000000 / 0x10000))
#define DESCRIPTOR_BASE_HIGH_TERM(base) (((base) & 0xff000000) * 0x100000000)

// base: 32 bits; limit: 20 bits; access: type, S, DPL, P; flags: AVL, L, D/B, G.
#define SEGMENT_DESCRIPTOR(base, limit, access, flags)                                    \
    (DESCRIPTOR_BASE_HIGH_TERM(base) + ((flags) & 0xf) * 0x10000000000000 +               \
     ((limit) & 0xf0000) * 0x100000000 + ((access) & 0xff) * 0x10000000000 +              \
     DESCRIPTOR_BASE_LOW_TERM(base) + ((limit) & 0xffff))
// clang-format on

#define DESCRIPTOR_ACCESS_CODE 0x9a /* present, ring 0, code, execute/read */
#define DESCRIPTOR_ACCESS_DATA 0x92 /* present, ring 0, data, read/write */
#define DESCRIPTOR_ACCESS_TSS 0x89  /* present, ring 0, available 64/32-bit TSS */
#define DESCRIPTOR_ACCESSED 0x01    /* the type's accessed bit, set ahead of the processor */
#define DESCRIPTOR_FLAGS_CODE64 0xa /* G, L */
#define DESCRIPTOR_FLAGS_CODE32 0xc /* G, D */
#define DESCRIPTOR_FLAGS_DATA32 0xc /* G, B */
#define DESCRIPTOR_FLAGS_TSS 0x8    /* G */
#define DESCRIPTOR_FLAGS_BYTES 0x0  /* limit in bytes, 16-bit */

#define FLAT_CODE64_DESCRIPTOR SEGMENT_DESCRIPTOR(0, 0xfffff, DESCRIPTOR_ACCESS_CODE, DESCRIPTOR_FLAGS_CODE64)
#define FLAT_CODE32_DESCRIPTOR SEGMENT_DESCRIPTOR(0, 0xfffff, DESCRIPTOR_ACCESS_CODE, DESCRIPTOR_FLAGS_CODE32)
#define FLAT_DATA_DESCRIPTOR SEGMENT_DESCRIPTOR(0, 0xfffff, DESCRIPTOR_ACCESS_DATA, DESCRIPTOR_FLAGS_DATA32)
#define NULL_TSS_DESCRIPTOR SEGMENT_DESCRIPTOR(0, 0, DESCRIPTOR_ACCESS_TSS, DESCRIPTOR_FLAGS_TSS)

// The operand of LGDT/LIDT and SGDT/SIDT: the limit (the table's size minus
// one), then the base, 32 bits wide with a 32-bit operand size and 64 bits
// wide in 64-bit mode.
#define PSEUDO_DESCRIPTOR_LIMIT 0
#define PSEUDO_DESCRIPTOR_BASE 2
#define PSEUDO_DESCRIPTOR_32_SIZE 6
#define PSEUDO_DESCRIPTOR_64_SIZE 10

#ifdef __cplusplus
#include <stddef.h>
#include <stdint.h>

template <typename base_type>
struct __attribute__((packed)) pseudo_descriptor {
    uint16_t limit;
    base_type base;
};
using pseudo_descriptor_32 = pseudo_descriptor<uint32_t>;
using pseudo_descriptor_64 = pseudo_descriptor<uint64_t>;

static_assert(offsetof(pseudo_descriptor_32, base) == PSEUDO_DESCRIPTOR_BASE, "32-bit base");
static_assert(offsetof(pseudo_descriptor_64, base) == PSEUDO_DESCRIPTOR_BASE, "64-bit base");
static_assert(sizeof(pseudo_descriptor_32) == PSEUDO_DESCRIPTOR_32_SIZE, "32-bit operand");
static_assert(sizeof(pseudo_descriptor_64) == PSEUDO_DESCRIPTOR_64_SIZE, "64-bit operand");

static_assert(FLAT_CODE64_DESCRIPTOR == 0x00af9a000000ffffULL, "64-bit code: FF FF 00 00 00 9A AF 00");
static_assert(FLAT_CODE32_DESCRIPTOR == 0x00cf9a000000ffffULL, "32-bit code: FF FF 00 00 00 9A CF 00");
static_assert(FLAT_DATA_DESCRIPTOR == 0x00cf92000000ffffULL, "data: FF FF 00 00 00 92 CF 00");
static_assert(NULL_TSS_DESCRIPTOR == 0x0080890000000000ULL, "TSS: 00 00 00 00 00 89 80 00");
static_assert(SEGMENT_DESCRIPTOR(0x12345678, 0xabcde, 0x92, 0x4) == 0x124a92345678bcdeULL, "field placement");
#endif
