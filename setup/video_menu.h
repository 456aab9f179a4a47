// The mode selection dialogue: the prompt with its timeout, the menu of the
// cards' modes and the entry line.
#pragma once

#include <stdint.h>

namespace setup {

// What the entry line gives for the word "scan", in any letter case.
constexpr uint32_t entry_value_scan = 0x1ccb7;

// The prompt, then on ENTER the menu and the entry line until something other
// than "scan" is typed: the number to apply, mode_keep_current for SPACE, the
// timeout or an empty line.
uint16_t ask_video_mode();
void show_mode_menu();
// The typed characters folded base 16 ('g' to 'z' carry on as 16 to 35);
// mode_keep_current for an empty line.
uint32_t read_mode_entry();

} // namespace setup
