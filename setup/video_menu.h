// The mode selection dialogue: the prompt with its timeout, the menu of the
// cards' modes and the entry line.
#pragma once

#include <stdint.h>

namespace setup {

// The prompt, then on ENTER the menu and the entry line until something other
// than "scan" is typed: the number to apply, mode_keep_current for SPACE, the
// timeout or an empty line.
uint16_t ask_video_mode();

} // namespace setup
