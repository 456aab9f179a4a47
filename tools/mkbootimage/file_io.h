// Files and programs: whole-file reads, a scratch directory that removes
// itself, an output that appears only once it is complete, and running ld.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tools/mkbootimage/build_error.h"

namespace mkbootimage {

std::vector<uint8_t> read_file(const std::filesystem::path &path, const std::string &what);
void write_file(const std::filesystem::path &path, std::span<const uint8_t> bytes);

// An output that appears only once it is complete: opened before the build,
// so that a path that cannot be written is refused before any work, written,
// and put in place by commit(); until then the destination is untouched, and
// a destroyed output_file leaves nothing behind. A regular file (or a new
// one) is written to a temporary file beside it, which is renamed over it
// with the old file's mode; a symbolic link is followed and the file it
// names is replaced; a device or FIFO is written as it is; a directory is
// refused. Every message names the path as given.
class output_file {
public:
    explicit output_file(const std::filesystem::path &path);
    ~output_file();
    output_file(const output_file &) = delete;
    output_file &operator=(const output_file &) = delete;

    void write(std::span<const uint8_t> bytes);
    void commit();

private:
    void discard();
    build_error refusal() const; // "cannot write PATH: <errno>"

    std::filesystem::path path_;   // as given
    std::filesystem::path target_; // the file to replace, links followed
    std::string temporary_;        // empty: written in place, or committed
    int descriptor_ = -1;
};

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
