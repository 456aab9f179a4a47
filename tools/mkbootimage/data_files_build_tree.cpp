// The build tree's tool: its defaults are the files this build made.
#include "tools/mkbootimage/data_files.h"

namespace mkbootimage {

data_files default_data_files()
{
    return {MKBOOTIMAGE_BUILD_SETUP, MKBOOTIMAGE_BUILD_PM_PART, MKBOOTIMAGE_BUILD_LINKER_SCRIPT};
}

} // namespace mkbootimage
