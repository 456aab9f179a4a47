// setup_main: fills the boot_parameter_block in a fixed order and ends in
// the switch to protected mode.
#include "image/work_area.h"
#include "lib/freestanding.h"
#include "machine/fs_segment.h"
#include "machine/real_mode.h"
#include "setup/bios_facts.h"
#include "setup/console.h"
#include "setup/cpu.h"
#include "setup/heap.h"
#include "setup/protected_mode.h"
#include "setup/setup_entry.h"
#include "setup/video.h"

// The block at its fixed offset: the linker script places .setup_block.
__attribute__((section(".setup_block"), aligned(16))) boot_parameter_block setup_block;

namespace setup {

namespace {

constexpr uint16_t old_cmdline_magic_value = 0xa33f;
constexpr uint16_t old_cmdline_high_segment = 0x9000;
constexpr uint32_t heap_stack_gap = 0x200;
constexpr uint32_t gsic_after_level = 5; // the "GSIC" query is for processors above an i586

// setup_main's steps before the video step are kept out of its frame (not
// inlined): whatever they push would otherwise count below the deepest
// call chains, which run from setup_video on a stack of 512 bytes at worst.

__attribute__((noinline)) void copy_loaded_header()
{
    freestanding::memcpy(&setup_block.header, &loaded_boot_header, sizeof(boot_header));
}

// Loaders of the old protocol put a magic and the command line's offset
// into the boot sector instead of command_line_address.
__attribute__((noinline)) void adopt_old_command_line()
{
    boot_header &header = setup_block.header;
    if (header.command_line_address != 0 || old_cmdline_magic != old_cmdline_magic_value)
        return;
    const uint32_t segment = old_cmdline_offset < header.setup_move_bytes ? read_ds() : old_cmdline_high_segment;
    header.command_line_address = (segment << 4) + old_cmdline_offset;
}

__attribute__((noinline)) void announce_debug()
{
    const uint32_t command_line = setup_block.header.command_line_address;
    // Out of reach (no search) and no command line at all (-1) count as "debug".
    if (command_line > freestanding::real_mode_address_limit ||
        freestanding::find_option_flag(command_line, "debug") != 0)
        console_puts("early console in setup code\n");
}

__attribute__((noinline)) void fix_heap_end()
{
    const boot_header &header = setup_block.header;
    if (!(header.load_flags & LOAD_FLAG_HEAP_VALID)) {
        console_puts("WARNING: Ancient bootloader, some functionality may be limited!\n");
        return;
    }
    const uint32_t loader_end = uint32_t(header.heap_end_offset) + heap_stack_gap;
    const uint32_t below_stack = read_stack_pointer() - heap_stack_gap;
    heap_limit = loader_end < below_stack ? loader_end : below_stack;
}

// The setup's reach: bytes below 1 MiB, one window of FS at a time. What
// lies above is left to the extraction, which looks again.
struct real_mode_memory {
    bool read(uint32_t address, void *destination, uint32_t size) const
    {
        if (address > freestanding::real_mode_address_limit ||
            size > freestanding::real_mode_address_limit + 1 - address)
            return false;
        const uint16_t saved_fs = fs_selector();
        load_fs(uint16_t(address >> 4));
        freestanding::copy_from_fs_segment(destination, uint32_t(address & 0xf), freestanding::copy_size(size));
        load_fs(saved_fs);
        return true;
    }
};

// The self-copy and the inflation overwrite [T, T + run_size): an initrd,
// a command line or an extra data record there would reach the kernel
// corrupted. Stop while the BIOS can still say so. An area that passes
// 4 GiB is beyond the setup's 32 bits: the extraction judges it alone.
__attribute__((noinline)) void refuse_overwritten_handover()
{
    const boot_header &header = setup_block.header;
    const uint64_t target = extraction_target(header.entry_32bit_address, header.load_alignment);
    const uint64_t area_end = target + header.run_size;
    if (area_end >> 32 != 0)
        return;
    real_mode_memory memory;
    const overwritten_handover found =
        find_overwritten_handover(setup_block, uint32_t(target), uint32_t(area_end), memory);
    if (found == overwritten_handover::none)
        return;
    console_puts(overwritten_handover_message(found));
    console_puts(", unable to boot...\n");
    halt_forever();
}

} // namespace

void setup_main()
{
    copy_loaded_header();
    adopt_old_command_line();
    freestanding::serial_console_setup(setup_block.header.command_line_address);
    announce_debug();
    fix_heap_end();

    if (cpu_validate() != 0) {
        console_puts("Unable to boot - please use a kernel appropriate for your CPU.\n");
        halt_forever();
    }
    refuse_overwritten_handover();

    declare_target_mode();
    memory_probe_bios();
    query_keyboard_flags();
    set_typematic_rate();
    query_bios_config_table();
    if (detected_cpu.cpu_level > int32_t(gsic_after_level))
        query_gsic();

    setup_video();
    enter_protected_mode();
}

} // namespace setup
