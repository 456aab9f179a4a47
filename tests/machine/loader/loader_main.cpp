// A test loader for the 32-bit and 64-bit loader roads. QEMU starts it as a
// Multiboot program with the boot image as its first module (an optional
// second module becomes the initrd). It places the image's pm_part at L,
// builds a boot_parameter_block from the image's boot_header and its
// arguments (loader_args.h), and enters entry_32bit or entry_64bit.
//
// Everything it decides goes to its log (debug_console.h) before the jump,
// the block byte for byte included, so that a test can compare it with what
// the kernel finally receives.
#include <stddef.h>
#include <stdint.h>

#include "arch/x86/control_registers.h"
#include "arch/x86/descriptors.h"
#include "arch/x86/page_table_bits.h"
#include "image/block_rules.h"
#include "image/boot_parameter_block.h"
#include "tests/machine/loader/debug_console.h"
#include "tests/machine/loader/loader_args.h"
#include "tests/machine/loader/multiboot.h"
#include "tests/machine/loader/road_selectors.h"

extern "C" {
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int value, size_t n);
[[noreturn]] void enter_entry_32bit(uint32_t entry, uint32_t block, uint32_t data_selector, const void *gdtr);
[[noreturn]] void enter_long_mode(const long_mode_handoff *handoff);
extern const uint8_t loader_image_start[], loader_image_end[];
}

namespace loader {
namespace {

constexpr uint64_t page_size_2m = 0x200000;
constexpr uint64_t one_gib = 0x40000000;
constexpr unsigned mapped_gib_max = 8;
constexpr uint64_t high_cmdline_address = 0x100000800; // both halves non-zero
constexpr uint32_t extra_record_type = 0x7e;           // no stage knows it
constexpr char extra_record_text[] = "loader extra record";
constexpr size_t cmdline_capacity = 4096;

// BIOS data area: cursor of page 0 (column, row), active page, character
// height (IBM PC AT Technical Reference, BIOS data area).
constexpr uintptr_t bios_data_area = 0x400;
constexpr uintptr_t bda_cursor_page0 = 0x50;
constexpr uintptr_t bda_active_page = 0x62;
constexpr uintptr_t bda_char_height = 0x85;

alignas(4096) boot_parameter_block block;
alignas(16) char cmdline_buffer[cmdline_capacity];
alignas(16) uint8_t extra_record[sizeof(extra_data_record) + sizeof extra_record_text];
alignas(4096) uint64_t pml4[512];
alignas(4096) uint64_t pdpt[512];
alignas(4096) uint64_t page_directories[mapped_gib_max][512];
alignas(8) uint64_t gdt[LOADER_GDT_ENTRIES];
pseudo_descriptor_32 gdtr;
long_mode_handoff handoff;

void build_gdt(bool data_at_selector_data)
{
    gdt[SELECTOR_CODE / 8] = FLAT_CODE32_DESCRIPTOR;
    // With LOAD_FLAG_KEEP_SEGMENTS the entry must not load selector 0x18:
    // leave it empty, so that a load faults.
    gdt[SELECTOR_DATA / 8] = data_at_selector_data ? FLAT_DATA_DESCRIPTOR : 0;
    gdt[LOADER_SELECTOR_DATA / 8] = FLAT_DATA_DESCRIPTOR;
    gdt[LOADER_SELECTOR_CODE64 / 8] = FLAT_CODE64_DESCRIPTOR;
    gdtr.limit = sizeof gdt - 1;
    gdtr.base = uint32_t(uintptr_t(gdt));
}

bool overlaps(uint64_t a_begin, uint64_t a_end, uint64_t b_begin, uint64_t b_end)
{
    return a_begin < b_end && b_begin < a_end;
}

bool usable_memory_covers(const multiboot_info &info, uint64_t begin, uint64_t end)
{
    if (!(info.flags & multiboot_info_memory_map))
        return false;
    for (uint32_t offset = 0; offset < info.mmap_length;) {
        const auto &range = *reinterpret_cast<const multiboot_memory_range *>(info.mmap_addr + offset);
        if (range.type == 1 && range.base_addr <= begin && end <= range.base_addr + range.length)
            return true;
        offset += range.size + 4;
    }
    return false;
}

void fill_memory_map(const multiboot_info &info)
{
    unsigned count = 0;
    if (info.flags & multiboot_info_memory_map) {
        for (uint32_t offset = 0; offset < info.mmap_length && count < MEMORY_MAP_CAPACITY; ++count) {
            const auto &range = *reinterpret_cast<const multiboot_memory_range *>(info.mmap_addr + offset);
            block.memory_map[count] = memory_map_entry{range.base_addr, range.length, range.type};
            offset += range.size + 4;
        }
    }
    block.memory_map_count = uint8_t(count);
    if (info.flags & multiboot_info_memory) {
        block.e801_memory_kb = info.mem_upper;
        block.display_info.extended_memory_kb = uint16_t(info.mem_upper > 0xffff ? 0xffff : info.mem_upper);
    }
}

// A byte of low memory. The pointer goes through an empty asm so that the
// compiler does not take the fixed address for an object of size 0.
uint8_t read_low_memory(uintptr_t address)
{
    asm("" : "+r"(address));
    return *reinterpret_cast<const volatile uint8_t *>(address);
}

void fill_text_screen(const loader_args &args)
{
    display_info &display = block.display_info;
    auto bda = [](uintptr_t offset) { return read_low_memory(bios_data_area + offset); };
    display.cursor_col = args.have_cursor ? args.cursor_col : bda(bda_cursor_page0);
    display.cursor_row = args.have_cursor ? args.cursor_row : bda(bda_cursor_page0 + 1);
    display.display_page = bda(bda_active_page);
    display.bios_video_mode = 3;
    display.text_cols = 80;
    display.text_rows = 25;
    display.display_type = DISPLAY_TYPE_VGA_TEXT;
    display.char_height = uint16_t(bda(bda_char_height) | (bda(bda_char_height + 1) << 8));
}

void place_command_line(const loader_args &args)
{
    if (args.cmdline == nullptr)
        return;
    if (args.cmdline_length >= cmdline_capacity)
        fail("the command line is too long");
    memcpy(cmdline_buffer, args.cmdline, args.cmdline_length);
    cmdline_buffer[args.cmdline_length] = 0;
    uint64_t address = uintptr_t(cmdline_buffer);
    if (args.cmdline_at != 0) {
        address = args.cmdline_at;
        memcpy(reinterpret_cast<void *>(uintptr_t(address)), cmdline_buffer, args.cmdline_length + 1);
    }
    if (args.cmdline_high) {
        // Copied there in long mode, by the trampoline.
        address = high_cmdline_address;
        handoff.copy_source = uintptr_t(cmdline_buffer);
        handoff.copy_destination = address;
        handoff.copy_length = args.cmdline_length + 1;
    }
    set_block_command_line_address(block, address);
}

void add_extra_record(const loader_args &args)
{
    auto *record = reinterpret_cast<extra_data_record *>(extra_record);
    if (args.extra_record_at != 0)
        record = reinterpret_cast<extra_data_record *>(uintptr_t(args.extra_record_at));
    record->type = extra_record_type;
    record->len = sizeof extra_record_text;
    memcpy(record + 1, extra_record_text, sizeof extra_record_text);
    append_extra_data_record(block, uintptr_t(record), [](uint64_t address) {
        return reinterpret_cast<extra_data_record *>(uintptr_t(address));
    });
}

void build_block(const loader_args &args, const uint8_t *image, uint32_t load_address, uint32_t alignment)
{
    memset(&block, args.have_fill ? args.fill : 0, sizeof block);
    if (args.stale)
        memcpy(&block, image, SECTOR_SIZE);
    memcpy(&block.header, image + HDR_SETUP_SECTOR_COUNT, BOOT_HEADER_SIZE);

    boot_header &header = block.header;
    header.loader_type = args.loader_type;
    header.entry_32bit_address = load_address;
    header.load_alignment = alignment;
    if (args.have_load_flags)
        header.load_flags = args.load_flags;
    if (args.keep_segments)
        header.load_flags |= LOAD_FLAG_KEEP_SEGMENTS;

    memset(&block.display_info, 0, sizeof block.display_info);
    if (args.screen)
        fill_text_screen(args);
}

// Identity map of the first `gib` GiB in 2 MiB pages, present and writable.
uint32_t build_page_tables(unsigned gib)
{
    for (unsigned i = 0; i < gib; ++i) {
        pdpt[i] = uintptr_t(page_directories[i]) | PTE_PRESENT | PTE_WRITABLE;
        for (unsigned j = 0; j < 512; ++j)
            page_directories[i][j] = (i * one_gib + j * page_size_2m) | PTE_PRESENT | PTE_WRITABLE | PTE_PAGE_SIZE;
    }
    pml4[0] = uintptr_t(pdpt) | PTE_PRESENT | PTE_WRITABLE;
    return uint32_t(uintptr_t(pml4));
}

uint32_t read_cr0()
{
    uint32_t value;
    asm volatile("mov %%cr0, %0" : "=r"(value));
    return value;
}
uint32_t read_cr4()
{
    uint32_t value;
    asm volatile("mov %%cr4, %0" : "=r"(value));
    return value;
}
uint32_t read_efer_low()
{
    uint32_t low, high;
    asm volatile("rdmsr" : "=a"(low), "=d"(high) : "c"(MSR_EFER));
    return low;
}

// Where the image goes: the pm_part of the module at L, its work area at T.
struct placement {
    const uint8_t *image;
    uint32_t pm_offset, pm_size;
    uint32_t load_address, alignment;
    uint64_t target, run_size;
};

placement plan_placement(const loader_args &args, const multiboot_info &info, const multiboot_module *modules)
{
    placement plan{};
    plan.image = reinterpret_cast<const uint8_t *>(modules[0].mod_start);
    const uint32_t image_size = modules[0].mod_end - modules[0].mod_start;
    if (image_size < HDR_END)
        fail("the image is shorter than its header");
    const auto &header = *reinterpret_cast<const boot_header *>(plan.image + HDR_SETUP_SECTOR_COUNT);
    if (header.header_magic != HEADER_MAGIC_HDRS)
        fail("the image has no HdrS header");
    plan.pm_offset = (uint32_t(header.setup_sector_count) + 1) * SECTOR_SIZE;
    plan.pm_size = header.pm_part_paragraphs * 16;
    if (uint64_t(plan.pm_offset) + plan.pm_size > image_size)
        fail("the pm_part runs beyond the image file");

    plan.load_address = args.have_load_address ? args.load_address : header.entry_32bit_address;
    plan.alignment = args.have_alignment ? args.alignment : header.load_alignment;
    plan.target = (uint64_t(plan.load_address) + plan.alignment - 1) & ~uint64_t(plan.alignment - 1);
    if (plan.target < MIN_LOAD_ADDRESS)
        plan.target = MIN_LOAD_ADDRESS;
    plan.run_size = header.run_size;

    // What the image takes: its loaded copy with the first stack behind it
    // (bounded by run_size), and the work area at T. Neither may touch the
    // loader or the initrd, and both need usable memory.
    const uint64_t at_l_begin = plan.load_address;
    const uint64_t at_l_end = at_l_begin + (plan.run_size > plan.pm_size ? plan.run_size : plan.pm_size);
    const uint64_t at_t_begin = plan.target, at_t_end = plan.target + plan.run_size;
    auto taken = [&](uint64_t begin, uint64_t end) {
        return overlaps(at_l_begin, at_l_end, begin, end) || overlaps(at_t_begin, at_t_end, begin, end);
    };
    if (taken(uintptr_t(loader_image_start), uintptr_t(loader_image_end)) ||
        (info.mods_count > 1 && taken(modules[1].mod_start, modules[1].mod_end)))
        fail("the image at L or its work area at T would overwrite the loader or the initrd");
    if (!usable_memory_covers(info, at_l_begin, at_l_end) || !usable_memory_covers(info, at_t_begin, at_t_end))
        fail("no usable memory for the image at L or its work area at T");
    if (args.cmdline_high && !usable_memory_covers(info, high_cmdline_address, high_cmdline_address + cmdline_capacity))
        fail("no usable memory above 4 GiB for the command line");
    return plan;
}

void log_plan(const loader_args &args, const placement &plan, const multiboot_info &info,
              const multiboot_module *modules)
{
    log_value("loader_road", args.road);
    log_value("loader_load_address", plan.load_address);
    log_value("loader_target", plan.target);
    log_value("loader_pm_size", plan.pm_size);
    log_value("loader_block_address", uintptr_t(&block));
    log_value("loader_cmdline_address", block_command_line_address(block));
    if (args.cmdline != nullptr) {
        log_text("loader_cmdline=");
        log_text(cmdline_buffer);
        log_text("\n");
    }
    log_value("loader_gdtr_base", gdtr.base);
    log_value("loader_gdtr_limit", gdtr.limit);
    if (info.mods_count > 1)
        log_value("loader_initrd_address", modules[1].mod_start);
    log_text("loader_block=");
    log_hex_bytes(&block, sizeof block);
    log_text("\n");
}

// Flat 32-bit protected mode, paging off, the loader's table: entry_32bit.
[[noreturn]] void enter_road_32(const loader_args &args, const placement &plan)
{
    // The control registers entry_32bit starts from.
    log_value("loader_cr0", read_cr0());
    log_value("loader_cr4", read_cr4());
    log_value("loader_efer", read_efer_low());
    log_value("loader_jump", plan.load_address + PM_ENTRY_32BIT);
    enter_entry_32bit(plan.load_address + PM_ENTRY_32BIT, uint32_t(uintptr_t(&block)),
                      args.keep_segments ? LOADER_SELECTOR_DATA : SELECTOR_DATA, &gdtr);
}

// Long mode with the loader's identity map and table: entry_64bit.
[[noreturn]] void enter_road_64(const loader_args &args, const placement &plan)
{
    handoff.entry = plan.load_address + PM_ENTRY_64BIT;
    handoff.block = uintptr_t(&block);
    handoff.gdtr = gdtr;
    handoff.cr3 = build_page_tables(args.cmdline_high ? mapped_gib_max : 4);
    handoff.cr4 = read_cr4() | CR4_PAE;
    handoff.efer = read_efer_low() | EFER_LME;
    handoff.cr0 = read_cr0() | CR0_PG | CR0_PE;
    log_value("loader_cr0", handoff.cr0);
    log_value("loader_cr3", handoff.cr3);
    log_value("loader_cr4", handoff.cr4);
    log_value("loader_efer", handoff.efer);
    log_value("loader_cs", LOADER_SELECTOR_CODE64);
    log_value("loader_jump", handoff.entry);
    enter_long_mode(&handoff);
}

} // namespace
} // namespace loader

extern "C" [[noreturn]] void loader_main(uint32_t magic, const multiboot_info *info)
{
    using namespace loader;
    log_text("loader: multiboot test loader\n");
    if (magic != MULTIBOOT_BOOTLOADER_MAGIC)
        fail("not started by a Multiboot loader");
    if (!(info->flags & multiboot_info_modules) || info->mods_count < 1)
        fail("no boot image module");
    const auto *modules = reinterpret_cast<const multiboot_module *>(info->mods_addr);
    const loader_args args = parse_loader_args(reinterpret_cast<const char *>(modules[0].string));
    const placement plan = plan_placement(args, *info, modules);

    build_block(args, plan.image, plan.load_address, plan.alignment);
    fill_memory_map(*info);
    place_command_line(args);
    if (info->mods_count > 1)
        set_block_initrd(block, modules[1].mod_start, modules[1].mod_end - modules[1].mod_start);
    if (args.extra_record)
        add_extra_record(args);
    build_gdt(!args.keep_segments);
    log_plan(args, plan, *info, modules);

    // The block is built (it reads the image's first sector): the module
    // may now be overwritten.
    memmove(reinterpret_cast<void *>(uintptr_t(plan.load_address)), plan.image + plan.pm_offset, plan.pm_size);
    if (args.road == 32)
        enter_road_32(args, plan);
    enter_road_64(args, plan);
}
