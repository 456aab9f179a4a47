#include "setup/protected_mode.h"

#include "lib/freestanding.h"
#include "machine/port_io.h"
#include "machine/real_mode.h"
#include "setup/a20.h"
#include "setup/console.h"
#include "setup/setup_entry.h"
#include "setup/setup_sections.h"

namespace setup {

namespace {
// The TSS that only exists so that TR can be loaded; nothing uses it.
constexpr uint32_t unused_tss_base = 0x1000;
constexpr uint32_t tss32_limit = 0x67; // 104 bytes (Intel SDM vol3 8.2.1)

// CMOS index port: bit 7 masks NMI (MC146818 datasheet).
constexpr uint16_t cmos_index_port = 0x70;
constexpr uint8_t cmos_nmi_off = 0x80;
// Coprocessor error latch (IBM AT TRM): clear busy, reset.
constexpr uint16_t coprocessor_clear_busy = 0xf0;
constexpr uint16_t coprocessor_reset = 0xf1;
// 8259A interrupt mask registers (8259A datasheet).
constexpr uint16_t pic_slave_mask = 0xa1;
constexpr uint16_t pic_master_mask = 0x21;
constexpr uint8_t pic_mask_all = 0xff;
constexpr uint8_t pic_mask_all_but_cascade = 0xfb;

void out_paced(uint16_t port, uint8_t value)
{
    port_out8(port, value);
    io_delay();
}
} // namespace

alignas(8) const uint64_t flat_gdt[flat_gdt_entries] = {
    0,
    0,
    SEGMENT_DESCRIPTOR(0, 0xfffff, DESCRIPTOR_ACCESS_CODE | DESCRIPTOR_ACCESSED, DESCRIPTOR_FLAGS_CODE32),
    SEGMENT_DESCRIPTOR(0, 0xfffff, DESCRIPTOR_ACCESS_DATA | DESCRIPTOR_ACCESSED, DESCRIPTOR_FLAGS_DATA32),
    SEGMENT_DESCRIPTOR(unused_tss_base, tss32_limit, DESCRIPTOR_ACCESS_TSS, DESCRIPTOR_FLAGS_BYTES),
};
static_assert(SELECTOR_CODE == 2 * 8 && SELECTOR_DATA == 3 * 8 && SELECTOR_TSS == 4 * 8);

const pseudo_descriptor_32 empty_idt_descriptor = {0, 0};
SETUP_AFTER_BLOCK_DATA pseudo_descriptor_32 flat_gdt_pointer;

void enter_protected_mode()
{
    const boot_header &header = setup_block.header;
    const uint32_t hook = uint32_t(header.real_mode_switch_hook[0]) | (uint32_t(header.real_mode_switch_hook[1]) << 16);
    if (hook) {
        call_real_mode_switch_hook(hook); // the loader masks interrupts and NMI itself
    } else {
        interrupts_off();
        out_paced(cmos_index_port, cmos_nmi_off);
    }

    if (a20_enable() != 0) {
        console_puts("A20 gate not responding, unable to boot...\n");
        halt_forever();
    }

    out_paced(coprocessor_clear_busy, 0);
    out_paced(coprocessor_reset, 0);
    out_paced(pic_slave_mask, pic_mask_all);
    out_paced(pic_master_mask, pic_mask_all_but_cascade);

    load_idt(empty_idt_descriptor);
    const uint32_t segment_base = uint32_t(read_ds()) << 4;
    flat_gdt_pointer.limit = sizeof(flat_gdt) - 1;
    flat_gdt_pointer.base = segment_base + segment_offset(flat_gdt);
    load_gdt(flat_gdt_pointer);

    pm_jump(header.entry_32bit_address, segment_base + SETUP_BLOCK_OFFSET);
}

} // namespace setup
