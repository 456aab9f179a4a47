// Helpers of the builder's tests: files, hand-made ELF kernels, running
// mkbootimage, and little-endian reads of an image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/fixtures/payloads.h"

namespace mkbootimage_test {

std::vector<uint8_t> read_file(const std::filesystem::path &path);
void write_file(const std::filesystem::path &path, std::span<const uint8_t> bytes);

uint64_t read_le(std::span<const uint8_t> bytes, uint64_t offset, int width);
void write_le(std::span<uint8_t> bytes, uint64_t offset, uint64_t value, int width);

// A kernel made by hand, field by field (System V gABI ch4): every field can
// be set wrong on purpose. Written by the shared fixture library's ELF writer.
struct test_segment {
    uint32_t type = 1; // PT_LOAD
    uint64_t offset = 0;
    uint64_t paddr = 0;
    uint64_t filesz = 0;
    uint64_t memsz = 0; // 0: the same as filesz
};

struct test_elf : fixtures::elf_header_fields {
    std::vector<test_segment> segments;
    uint64_t file_size = 0x4000;
};

// The file bytes: a mildly compressible pattern under the headers.
std::vector<uint8_t> make_elf(const test_elf &fields);
// The same headers over contents of the caller's.
std::vector<uint8_t> make_elf(const test_elf &fields, std::vector<uint8_t> contents);

// Bytes of a fixed pseudo-random sequence: incompressible contents.
std::vector<uint8_t> random_bytes(size_t size, unsigned seed);

// The boot sector and setup_part as the setup's build would give them
// (0x3e00 bytes): "MZ" and stub bytes, the stub's message, a pattern for the
// setup code, setup_end_signature and dummy_reloc_block.
std::vector<uint8_t> make_placeholder_setup();

struct run_result {
    int exit_code;
    std::string error_text;
    std::string output_text;
};
run_result run_program(const std::vector<std::string> &arguments);

// A directory of its own under the test's temporary directory, removed afterwards.
class scratch_directory {
public:
    explicit scratch_directory(const std::string &name);
    ~scratch_directory();
    const std::filesystem::path &path() const { return path_; }
    std::filesystem::path operator/(const std::string &name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

} // namespace mkbootimage_test
