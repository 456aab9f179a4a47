// How the test kernel and the test loaders end a run: a write to QEMU's
// isa-debug-exit device, which turns the value v into the exit status
// (v << 1) | 1.
#pragma once

#define DEBUG_EXIT_PORT 0xf4
#define KERNEL_EXIT_PASS 0x10 /* QEMU exit status 0x21 */
#define KERNEL_EXIT_FAIL 0x11 /* QEMU exit status 0x23 */
