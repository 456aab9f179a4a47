/* CR0 around a firmware call, host build: CR0 is privileged, so the bridge
 * works on simulated_cr0 (host_firmware_seam.cpp) instead, which the fake
 * firmware checks and the tests inspect. R11 only, like the machine one. */
/* GNU as macros, not C++: out of the C++ formatter's reach. */
/* clang-format off */
#ifndef MACHINE_CR0_SEAM_H
#define MACHINE_CR0_SEAM_H

#include "arch/x86/control_registers.h"

.macro cr0_save_and_clear_ts slot
    mov simulated_cr0(%rip), %r11
    mov %r11, \slot
    andq $~CR0_TS, simulated_cr0(%rip)
.endm

.macro cr0_restore slot
    mov \slot, %r11
    mov %r11, simulated_cr0(%rip)
.endm

#endif
