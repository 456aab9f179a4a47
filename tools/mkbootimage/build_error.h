// The one way the builder refuses: a fault in its inputs or in what it built.
// main prints the message and exits non-zero; the scratch directory and the
// temporary output file remove themselves on the way, so no partial image is
// ever left behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace mkbootimage {

class build_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Runs the checks of one input file, naming the file in front of whatever
// they refuse: "junk.bin: the kernel is not an ELF file".
template <class Check>
auto checking(const std::filesystem::path &file, Check &&check) -> decltype(check())
{
    try {
        return check();
    } catch (const build_error &error) {
        throw build_error(file.string() + ": " + error.what());
    }
}

// "0x1f40" for messages and the layout file.
std::string hex(uint64_t value);

} // namespace mkbootimage
