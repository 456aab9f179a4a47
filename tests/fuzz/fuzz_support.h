// What every fuzz target shares: a reader that takes the fuzz input apart
// field by field, and the oracle's check, which reports a finding as a
// crash so that libFuzzer keeps the input.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

class fuzz_input {
public:
    fuzz_input(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    // Fields past the end read as zero.
    uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
    uint16_t u16() { return uint16_t(byte() | byte() << 8); }
    uint32_t u32() { return uint32_t(u16()) | uint32_t(u16()) << 16; }
    uint64_t u64() { return uint64_t(u32()) | uint64_t(u32()) << 32; }
    bool flag() { return byte() & 1; }
    std::vector<uint8_t> bytes(size_t count)
    {
        count = count < left() ? count : left();
        std::vector<uint8_t> taken(data_ + offset_, data_ + offset_ + count);
        offset_ += count;
        return taken;
    }
    std::vector<uint8_t> rest() { return bytes(left()); }
    size_t left() const { return size_ - offset_; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t offset_ = 0;
};

// The oracle disagrees: print what and where, and abort.
[[noreturn]] inline void fuzz_finding(const char *file, int line, const std::string &what)
{
    std::fprintf(stderr, "\n%s:%d: fuzz finding: %s\n", file, line, what.c_str());
    std::abort();
}
#define FUZZ_CHECK(condition, what)                                                                                    \
    do {                                                                                                               \
        if (!(condition))                                                                                              \
            fuzz_finding(__FILE__, __LINE__, std::string(#condition " -- ") + (what));                                 \
    } while (0)
