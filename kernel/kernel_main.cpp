// The demo/test kernel proper: says hello, reports on COM1 what the boot
// image handed over (the boot_parameter_block, the registers at entry, its
// own load address T), checks every placed segment against the checksums
// sealed into it after the link, and ends the run through isa-debug-exit.
#include <stddef.h>
#include <stdint.h>

#include "arch/x86/debug_exit.h"
#include "arch/x86/machine/port_io.h"
#include "image/block_rules.h"
#include "image/boot_parameter_block.h"
#include "kernel/crc32.h"
#include "kernel/entry_state.h"
#include "kernel/segment_table.h"
#include "kernel/serial_report.h"

// The values arrive after the link, so volatile makes the code load them from memory rather than
// let the compiler assume anything about them.
extern "C" __attribute__((visibility("hidden"))) const volatile segment_table sealed_segment_table;
// Only the addresses of these two matter: check_segments turns them into offsets within each
// segment.
extern "C" __attribute__((visibility("hidden"))) const uint8_t scratch_start[], scratch_end[];

#ifndef KERNEL_VARIANT
#define KERNEL_VARIANT "demo"
#endif

namespace kernel {
namespace {

// In .data on purpose (never written): the data segment then carries bytes
// that the segment check covers, in the small kernel too.
char greeting[] = "\nHello from Tarvo, the demo kernel. The boot image got me here;\n"
                  "here is what it handed over.\n";
// Ends the walk in report_extra_data even when a list links back to itself and never reaches a
// next of 0.
constexpr unsigned max_extra_data_records = 32;
constexpr size_t max_command_line = 4096;

// Prints what the entry saved, not the live registers, which the code run since then may have
// changed.
void report_registers(const entry_state &state)
{
    report_hex("load_address", state.load_address);
    report_hex("reg_rax", state.rax);
    report_hex("reg_rbx", state.rbx);
    report_hex("reg_rbp", state.rbp);
    report_hex("reg_rsi", state.rsi);
    report_hex("reg_rsp", state.rsp);
    report_hex("reg_r9", state.r9);
    report_hex("reg_rflags", state.rflags);
    report_hex("reg_cs", state.cs);
    report_hex("reg_ds", state.ds);
    report_hex("reg_es", state.es);
    report_hex("reg_ss", state.ss);
    report_hex("reg_fs", state.fs);
    report_hex("reg_gs", state.gs);
    report_hex("reg_cr0", state.cr0);
    report_hex("reg_cr3", state.cr3);
    report_hex("reg_cr4", state.cr4);
    report_hex("reg_efer", state.efer);
    report_hex("reg_tr", state.tr);
    report_hex("reg_ldtr", state.ldtr);
    report_hex("gdtr_base", state.gdtr.base);
    report_hex("gdtr_limit", state.gdtr.limit);
    report_hex("idtr_base", state.idtr.base);
    report_hex("idtr_limit", state.idtr.limit);
    // The table itself, as far as it is still there: on the 32-bit road it
    // lies in the loaded image, which the inflated kernel may have overwritten.
    size_t gdt_bytes = size_t(state.gdtr.limit) + 1;
    // A descriptor-table limit is the offset of the last valid byte, hence the 1 added above:
    // limit 0x27 means 40 bytes, or five 8-byte entries. The sum is done in size_t, so limit
    // 0xffff gives 0x10000 instead of wrapping to 0. At most 64 bytes are printed.
    put_text("gdt_bytes=");
    put_hex_bytes(reinterpret_cast<const void *>(state.gdtr.base), gdt_bytes < 64 ? gdt_bytes : 64);
    end_line();
}

void report_display(const display_info &display)
{
    report_hex("cursor_col", display.cursor_col);
    report_hex("cursor_row", display.cursor_row);
    report_hex("extended_memory_kb", display.extended_memory_kb);
    report_hex("display_page", display.display_page);
    report_hex("bios_video_mode", display.bios_video_mode);
    report_hex("text_cols", display.text_cols);
    report_hex("display_flags", display.display_flags);
    report_hex("ega_info", display.ega_info);
    report_hex("text_rows", display.text_rows);
    report_hex("display_type", display.display_type);
    report_hex("char_height", display.char_height);
    report_hex("fb_width", display.fb_width);
    report_hex("fb_height", display.fb_height);
    report_hex("fb_depth", display.fb_depth);
    report_hex("fb_base", display.fb_base);
    report_hex("fb_size", display.fb_size);
    report_hex("fb_line_length", display.fb_line_length);
    put_text("fb_colors=");
    // Reads on past red_size into the fields behind it, so these eight bytes must stay adjacent in
    // display_info. With 8 bits each at positions 16, 8, 0 and 24 the line reads 0810080808000818.
    put_hex_bytes(&display.red_size, 8); // red, green, blue, reserved: size then position
    end_line();
    report_hex("fb_pages", display.fb_pages);
    report_hex("fb_capabilities", display.fb_capabilities);
}

void report_firmware(const firmware_info &firmware)
{
    report_hex("fw_loader_signature", firmware.fw_loader_signature);
    report_hex("fw_system_table", join_split_address(firmware.fw_system_table_low, firmware.fw_system_table_high));
    report_hex("fw_memory_map", join_split_address(firmware.fw_memory_map_low, firmware.fw_memory_map_high));
    report_hex("fw_memory_map_size", firmware.fw_memory_map_size);
    report_hex("fw_descriptor_size", firmware.fw_descriptor_size);
    report_hex("fw_descriptor_version", firmware.fw_descriptor_version);
}

void report_memory_map(const boot_parameter_block &block)
{
    report_hex("e801_memory_kb", block.e801_memory_kb);
    report_hex("memory_map_count", block.memory_map_count);
    unsigned count = block.memory_map_count;
    // The count is printed above as the loader left it, but the loop also stops at the array's
    // capacity: a count of 200 still prints only 128 entries.
    for (unsigned i = 0; i < count && i < MEMORY_MAP_CAPACITY; ++i) {
        const memory_map_entry &entry = block.memory_map[i];
        begin_indexed("memory_map", i);
        put_hex(entry.base);
        put_char(',');
        put_hex(entry.length);
        put_char(',');
        put_hex(entry.type);
        end_line();
    }
}

// extra_data<i>=address,type,len,first bytes (at most 16)
void report_extra_data(const boot_parameter_block &block)
{
    report_hex("extra_data_list", block.header.extra_data_list);
    uint64_t address = block.header.extra_data_list;
    unsigned count = 0;
    for (; address != 0 && count < max_extra_data_records; ++count) {
        // The list holds plain addresses that are used as pointers unchanged, so each record must
        // be mapped at its own address.
        const auto *record = reinterpret_cast<const extra_data_record *>(address);
        begin_indexed("extra_data", count);
        put_hex(address);
        put_char(',');
        put_hex(record->type);
        put_char(',');
        put_hex(record->len);
        put_char(',');
        // record + 1 is the first byte after the header, and len counts only the bytes from there
        // on: len 4 prints four bytes, len 0x30 the first 16.
        put_hex_bytes(record + 1, record->len < 16 ? record->len : 16);
        end_line();
        address = record->next;
    }
    report_hex("extra_data_count", count);
}

// Prints the fields by name first and the raw block last, so that bytes without a line of their
// own show up too. An absent command line or initrd leaves out its cmdline or initrd_crc32 line.
void report_block(const boot_parameter_block &block)
{
    const boot_header &header = block.header;
    report_hex("block_address", reinterpret_cast<uint64_t>(&block));
    report_hex("loader_type", header.loader_type);
    report_hex("load_flags", header.load_flags);
    report_hex("video_mode", header.video_mode);
    report_hex("entry_32bit_address", header.entry_32bit_address);
    report_hex("load_alignment", header.load_alignment);
    report_hex("preferred_load_address", header.preferred_load_address);
    report_hex("stale_data_sentinel", block.stale_data_sentinel);
    report_hex("entry_stack_scratch", block.entry_stack_scratch);
    report_hex("kbd_shift_flags", block.kbd_shift_flags);
    const uint64_t command_line = block_command_line_address(block);
    report_hex("cmdline_address", command_line);
    if (command_line != 0)
        report_text("cmdline", reinterpret_cast<const char *>(command_line), max_command_line);
    report_hex("initrd_address", block_initrd_address(block));
    report_hex("initrd_size", block_initrd_size(block));
    // The CRC-32 of the initrd as the kernel finds it, so a test can tell an
    // intact one from one that the extraction overwrote.
    if (block_initrd_size(block) != 0) {
        const auto *initrd = reinterpret_cast<const uint8_t *>(block_initrd_address(block));
        // With this start value and the final inversion the sum equals the one gzip and zlib
        // compute, so a test can compare it with that of the original file. The bytes "123456789"
        // would give 0xcbf43926.
        report_hex("initrd_crc32", ~crc32::update(crc32::start, initrd, size_t(block_initrd_size(block))));
    }
    report_display(block.display_info);
    report_firmware(block.firmware_info);
    report_memory_map(block);
    report_extra_data(block);
    report_hex_rows("block_rows", &block, sizeof block);
}

// segment<i>=ok|bad for every sealed segment; true when all are ok.
bool check_segments(uint64_t load_address)
{
    // The count is checked before it is used, since the loop below indexes records with it. A
    // count above the capacity is reported as unsealed, just like a wrong magic.
    if (sealed_segment_table.magic != SEGMENT_TABLE_MAGIC || sealed_segment_table.count > SEGMENT_TABLE_CAPACITY) {
        report_text("segment_table", "unsealed", 16);
        return false;
    }
    const unsigned count = sealed_segment_table.count;
    report_hex("segment_count", count);
    // A sealed table without records must not pass merely because no segment failed.
    bool all_ok = count > 0;
    for (unsigned i = 0; i < count; ++i) {
        const uint64_t offset = sealed_segment_table.records[i].offset;
        const uint64_t size = sealed_segment_table.records[i].size;
        const uint8_t *data = reinterpret_cast<const uint8_t *>(load_address + offset);
        // Both differences are between run-time addresses, so they hold wherever the kernel was
        // loaded. They may be negative or lie past the segment; segment_checksum clips them. For a
        // segment of 0x3000 bytes with scratch at 0x2000 to 0x5000, the skipped range becomes
        // 0x2000 to 0x3000 and only the first 0x2000 bytes are summed.
        const uint32_t crc = segment_checksum(data, size, scratch_start - data, scratch_end - data);
        const bool ok = crc == sealed_segment_table.records[i].crc;
        // One bad segment settles the result, but the loop goes on so that each segment still gets
        // its line.
        all_ok = all_ok && ok;
        begin_indexed("segment", i);
        put_text(ok ? "ok" : "bad");
        end_line();
    }
    return all_ok;
}

// A word of the command line equal to `flag` (words end at bytes 0x01-0x20).
bool command_line_has_flag(const boot_parameter_block &block, const char *flag)
{
    const char *text = reinterpret_cast<const char *>(block_command_line_address(block));
    if (text == nullptr)
        return false;
    size_t i = 0;
    while (i < max_command_line && text[i]) {
        // The test for NUL is needed because 0 is also below 0x20. The cast keeps bytes from 0x80
        // up as parts of a word where char is signed.
        while (text[i] && uint8_t(text[i]) <= 0x20)
            ++i;
        size_t j = 0;
        while (flag[j] && text[i + j] == flag[j])
            ++j;
        // The whole flag must have matched and the word must end there, by a separator or the
        // final NUL. So "kernel_hold" matches, while "kernel_hold2" and "kernel_hold=1" do not.
        if (flag[j] == 0 && uint8_t(text[i + j]) <= 0x20)
            return true;
        // Skips the rest of the word, so a flag is never found in the middle of one, as in
        // "no_kernel_hold".
        while (uint8_t(text[i]) > 0x20)
            ++i;
    }
    return false;
}

// With interrupts masked, hlt can still be ended by a non-maskable interrupt, so the loop halts
// again.
[[noreturn]] void halt_forever()
{
    for (;;)
        asm volatile("cli; hlt");
}

} // namespace
} // namespace kernel

// Runs once on the state saved at entry and never returns. The serial port is set up before the
// first output, and the reports come before the segment check, so they are on the line even if the
// result is "fail".
extern "C" [[noreturn]] __attribute__((visibility("hidden"))) void kernel_main(const entry_state *state)
{
    using namespace kernel;
    // The 64-bit boot protocol passes the address of the block in rsi.
    const auto &block = *reinterpret_cast<const boot_parameter_block *>(state->rsi);

    serial_init();
    put_text(greeting);
    report_text("kernel_variant", KERNEL_VARIANT, 16);
    report_registers(*state);
    report_block(block);
    const bool pass = check_segments(state->load_address);
    report_text("result", pass ? "pass" : "fail", 8);

    // kernel_hold keeps the machine up so that a test can still read memory.
    if (command_line_has_flag(block, "kernel_hold"))
        halt_forever();
    // Under QEMU this write ends the emulator with status (value << 1) | 1, so a value of 1 would
    // give 3. Without that device, execution goes on to the halt below.
    port_out8(DEBUG_EXIT_PORT, pass ? KERNEL_EXIT_PASS : KERNEL_EXIT_FAIL);
    halt_forever();
}
