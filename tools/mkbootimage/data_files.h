// The files every image is linked from: the boot sector and setup_part, the
// pm_part's objects and the pm_part linker script. Where they are by
// default depends on where this mkbootimage runs from: the build tree's tool
// names the build tree's files, the installed tool finds them in its data
// directory relative to its own executable, so the prefix can move.
#pragma once

#include <filesystem>

namespace mkbootimage {

struct data_files {
    std::filesystem::path setup;
    std::filesystem::path pm_part;
    std::filesystem::path linker_script;
};

// Throws build_error when the installed tool cannot locate itself.
data_files default_data_files();

} // namespace mkbootimage
