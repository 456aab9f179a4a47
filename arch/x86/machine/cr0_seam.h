/* CR0 around a firmware call, on the machine: the bridge's only privileged
 * instructions. Host builds put their own cr0_seam.h first on the include
 * path. Both macros use R11 only (scratch in either calling convention). */
/* GNU as macros, not C++: out of the C++ formatter's reach. */
/* clang-format off */
#ifndef MACHINE_CR0_SEAM_H
#define MACHINE_CR0_SEAM_H

/* Saves CR0 in `slot`, then clears CR0.TS (Intel SDM vol3 2.5, CLTS). */
.macro cr0_save_and_clear_ts slot
    mov %cr0, %r11
    mov %r11, \slot
    clts
.endm

/* Writes back the CR0 value saved in `slot`. */
.macro cr0_restore slot
    mov \slot, %r11
    mov %r11, %cr0
.endm
#endif
