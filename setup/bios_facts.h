// Memory detection and the other BIOS facts that go into the block.
#pragma once

#include "image/boot_parameter_block.h"

namespace setup {

// The ES:DI target of every INT 15h E820h call; not cleared between calls.
extern memory_map_entry e820_buffer;

void declare_target_mode();     // INT 15h EC00h: long mode
void memory_probe_bios();       // E820h, E801h, 88h
void query_keyboard_flags();    // INT 16h 02h
void set_typematic_rate();      // INT 16h 0305h
void query_bios_config_table(); // INT 15h C0h
void query_gsic();              // INT 15h E980h "GSIC"

} // namespace setup
