// BIOS software interrupts from the real-mode setup.
//
// Every BIOS service goes through bios_call with a complete register record:
// one seam, which the host tests replace with a fake BIOS that answers per
// interrupt and AX. Everything of the setup lives in namespace setup; the
// few symbols that assembly defines or calls have C linkage.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace setup {

// The register record: the memory image of PUSHAD followed by GS, FS, ES, DS
// and EFLAGS, so that bios_call moves it with POPAD/PUSHAD (Intel SDM vol2
// PUSHA/PUSHAD). Each general register has its 32-, 16- and 8-bit views.
struct __attribute__((packed)) bios_regs {
    union {
        uint32_t edi;
        uint16_t di;
    };
    union {
        uint32_t esi;
        uint16_t si;
    };
    union {
        uint32_t ebp;
        uint16_t bp;
    };
    uint32_t esp; // ignored on input; meaningless on output
    union {
        uint32_t ebx;
        uint16_t bx;
        struct {
            uint8_t bl, bh;
        };
    };
    union {
        uint32_t edx;
        uint16_t dx;
        struct {
            uint8_t dl, dh;
        };
    };
    union {
        uint32_t ecx;
        uint16_t cx;
        struct {
            uint8_t cl, ch;
        };
    };
    union {
        uint32_t eax;
        uint16_t ax;
        struct {
            uint8_t al, ah;
        };
    };
    uint16_t gs;
    uint16_t fs;
    uint16_t es;
    uint16_t ds;
    uint32_t eflags;
};

static_assert(sizeof(bios_regs) == 44, "bios_regs is the PUSHAD image plus segments and flags");
static_assert(offsetof(bios_regs, edi) == 0x00);
static_assert(offsetof(bios_regs, esi) == 0x04);
static_assert(offsetof(bios_regs, ebp) == 0x08);
static_assert(offsetof(bios_regs, esp) == 0x0c);
static_assert(offsetof(bios_regs, ebx) == 0x10 && offsetof(bios_regs, bh) == 0x11);
static_assert(offsetof(bios_regs, edx) == 0x14 && offsetof(bios_regs, dh) == 0x15);
static_assert(offsetof(bios_regs, ecx) == 0x18 && offsetof(bios_regs, ch) == 0x19);
static_assert(offsetof(bios_regs, eax) == 0x1c && offsetof(bios_regs, ah) == 0x1d);
static_assert(offsetof(bios_regs, gs) == 0x20);
static_assert(offsetof(bios_regs, fs) == 0x22);
static_assert(offsetof(bios_regs, es) == 0x24);
static_assert(offsetof(bios_regs, ds) == 0x26);
static_assert(offsetof(bios_regs, eflags) == 0x28);

// EFLAGS bits that callers read from an output record.
inline constexpr uint32_t eflags_carry = 1u << 0;
inline constexpr uint32_t eflags_zero = 1u << 6;

// Runs INT interrupt_number with the registers of `in` and, when `out` is not
// null, stores the registers the BIOS left there (`out` may equal `in`).
// The registers the C calling convention keeps (EBX, ESI, EDI, EBP), FS, GS
// and the flags are back afterwards; DS and ES leave as the setup segment. Not re-entrant: the number is patched into the code.
extern "C" void bios_call(int interrupt_number, const bios_regs *in, bios_regs *out);

// A record for a new call: all zero, EFLAGS = carry set (so a service that
// leaves CF alone reads as failed), DS/ES = current DS, FS and GS current.
void clear_bios_regs(bios_regs &regs);

} // namespace setup
