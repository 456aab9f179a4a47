// Files and programs: whole-file reads, a scratch directory that removes
// itself, an output that appears only once it is complete, and running ld.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace mkbootimage {

std::vector<uint8_t> read_file(const std::filesystem::path &path, const std::string &what);
void write_file(const std::filesystem::path &path, std::span<const uint8_t> bytes);

// Writes to a temporary file beside the destination and renames it into
// place, so that a reader never sees a partial image.
void write_file_atomically(const std::filesystem::path &path, std::span<const uint8_t> bytes);

class scratch_directory {
public:
    scratch_directory();
    ~scratch_directory();
    scratch_directory(const scratch_directory &) = delete;
    scratch_directory &operator=(const scratch_directory &) = delete;
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Runs a program with its output and errors in log; returns its exit status.
int run_program(const std::vector<std::string> &arguments, const std::filesystem::path &log);

} // namespace mkbootimage
