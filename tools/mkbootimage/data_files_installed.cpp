// The installed tool: the data directory lies at a fixed place relative to
// the directory of the executable (bin/../share/<project>), whatever the
// prefix was at install time and wherever it is now.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tools/mkbootimage/build_error.h"
#include "tools/mkbootimage/data_files.h"

namespace mkbootimage {

namespace {

std::filesystem::path own_executable()
{
    std::string name(4096, '\0');
    ssize_t length = ::readlink("/proc/self/exe", name.data(), name.size());
    if (length <= 0 || static_cast<size_t>(length) >= name.size())
        throw build_error(std::string("cannot find my own executable through /proc/self/exe: ") +
                          (length < 0 ? std::strerror(errno) : "name too long"));
    name.resize(static_cast<size_t>(length));
    return name;
}

} // namespace

data_files default_data_files()
{
    std::filesystem::path data = (own_executable().parent_path() / MKBOOTIMAGE_DATA_FROM_BIN).lexically_normal();
    return {data / MKBOOTIMAGE_SETUP_NAME, data / MKBOOTIMAGE_PM_PART_NAME, data / MKBOOTIMAGE_LINKER_SCRIPT_NAME};
}

} // namespace mkbootimage
