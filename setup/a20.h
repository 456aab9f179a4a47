// The A20 gate: probing the address wrap and opening the gate through the
// BIOS, the 8042 keyboard controller or the system control port.
#pragma once

namespace setup {

// 0 when the 8042's input buffer is empty, -1 when it gave up.
int kbc_wait_ready();
// Non-zero when A20 is seen on within `tests` tries; 0 when every try wrapped.
int a20_probe(int tests);
// 0 when A20 is on, -1 after 255 attempts.
int a20_enable();

} // namespace setup
