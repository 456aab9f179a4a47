// The command line of mkbootimage.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace mkbootimage {

struct options {
    std::filesystem::path kernel;
    std::filesystem::path output;
    std::filesystem::path setup;
    std::filesystem::path pm_part;
    std::filesystem::path linker_script;
    std::string ld;                         // empty: "ld" on PATH
    std::filesystem::path layout;           // key=value facts of the image; "-" for stdout
    std::filesystem::path keep_pm_part_elf; // the linked pm_part, for debuggers
    // Testing aids.
    std::filesystem::path raw_payload;
    std::optional<uint64_t> raw_payload_isize;
    std::optional<uint64_t> extract_offset;
    bool verbose = false;
    bool help = false;
    bool version = false;
};

class usage_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The files that --setup, --pm-part and --linker-script leave unnamed come
// from default_data_files(), except for --help and --version.
options parse_options(int argc, char **argv);
std::string help_text();
// "mkbootimage (PROJECT) VERSION"
std::string version_text();

} // namespace mkbootimage
