// Control-register and MSR bits that the stages set or test, as plain
// numbers that C++, GNU as and the preprocessed linker scripts all read
// (Intel SDM vol3 2.5, 2.2.1; vol4 2.1).
#pragma once

// CR0
#define CR0_PE 0x00000001 /* protection enable */
#define CR0_EM 0x00000004 /* x87 emulation: x87 instructions fault */
#define CR0_TS 0x00000008 /* task switched: the next x87/SSE instruction faults */
#define CR0_PG 0x80000000 /* paging */

// CR4
#define CR4_PAE 0x00000020 /* physical address extension */

// IA32_EFER
#define MSR_EFER 0xc0000080
#define EFER_LME_BIT 8 /* long mode enable */
#define EFER_LME (1 << EFER_LME_BIT)

// IA32_MISC_ENABLE: bit 34 (bit 2 of the high half) disables execute-disable.
#define MSR_IA32_MISC_ENABLE 0x1a0
#define MISC_ENABLE_HIGH_XD_DISABLE 0x4
