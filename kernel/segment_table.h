// The table of segment checksums that seal_segments writes into the linked
// kernel and the kernel checks its placed segments against.
//
// Each record describes one PT_LOAD segment: where it lies relative to the
// link base 0x1000000, its file size and the CRC-32 of its bytes. The bytes of
// the kernel's scratch section (this table, the entry record, the stack and
// the zero data) change at run time, so both sides leave them out of the sum.
#pragma once

#define SEGMENT_TABLE_MAGIC 0x4c414553 /* "SEAL" */
#define SEGMENT_TABLE_CAPACITY 8
#define SEGMENT_RECORD_SIZE 24
#define SEGMENT_TABLE_HEADER_SIZE 16
#define SEGMENT_TABLE_SIZE (SEGMENT_TABLE_HEADER_SIZE + SEGMENT_TABLE_CAPACITY * SEGMENT_RECORD_SIZE)

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

#include "kernel/crc32.h"

struct segment_record {
    uint64_t offset; // p_paddr - 0x1000000
    uint64_t size;   // p_filesz
    uint32_t crc;
    uint32_t reserved;
};

struct segment_table {
    uint32_t magic;
    uint32_t count;
    uint64_t reserved;
    segment_record records[SEGMENT_TABLE_CAPACITY];
};

static_assert(sizeof(segment_record) == SEGMENT_RECORD_SIZE, "segment_record size");
static_assert(sizeof(segment_table) == SEGMENT_TABLE_SIZE, "segment_table size");

// CRC-32 of `size` bytes at `data`, leaving out [skip_begin, skip_end), given
// relative to `data` and clipped to the segment.
inline uint32_t segment_checksum(const uint8_t *data, uint64_t size, int64_t skip_begin, int64_t skip_end)
{
    const int64_t end = int64_t(size);
    skip_begin = skip_begin < 0 ? 0 : (skip_begin > end ? end : skip_begin);
    skip_end = skip_end < skip_begin ? skip_begin : (skip_end > end ? end : skip_end);
    uint32_t crc = crc32::update(crc32::start, data, size_t(skip_begin));
    crc = crc32::update(crc, data + skip_end, size_t(end - skip_end));
    return ~crc;
}
#endif
