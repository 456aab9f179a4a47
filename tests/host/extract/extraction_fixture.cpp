/*
 * Puts the extraction's globals and the fakes into a known state, runs decompress_kernel on an
 * input and reads back what it wrote. SetUp comes first, then a test arranges the console or
 * screen in `block`, calls run, and looks at the outcome, the serial bytes or the screen cells.
 * The globals, the fakes and the low mapping outlive a single test, so SetUp has to clear what an
 * earlier one left.
 */
#include "tests/host/extract/extraction_fixture.h"

#include <cstring>
#include <stdexcept>

#include "lib/freestanding.h"
#include "tests/host/fakes/low_memory.h"

namespace {

constexpr size_t memory_size = 16 << 20;

uint8_t *low_memory()
{
    // Mapped on first use and kept for the whole process, so target() and heap() give the same
    // addresses in every test.
    static uint8_t *memory = [] {
        if (uint8_t *mapped = map_low_memory(memory_size))
            return mapped;
        throw std::runtime_error("no free memory low in the address space");
    }();
    return memory;
}

} // namespace

uint8_t *extraction_test::target() { return low_memory(); }
uint8_t *extraction_test::heap() { return low_memory() + 2 * output_room; }

void extraction_test::SetUp()
{
    // relocated_start clears the zero-initialised data before the call.
    heap_start = heap_end = heap_next_free = nullptr;
    heap_alloc_count = 0;
    screen_memory = nullptr;
    screen_crt_port = 0;
    screen_cols = screen_rows = 0;
    freestanding::serial_console_port = 0;
    boot_parameter_block_ptr = nullptr;
    handover_verdict = 0;

    fake_ports.reset();
    fake_memory.reset();
    // These 64 KiB end at 0xbffff, so the one fill covers the colour screen at 0xb8000 too.
    fake_memory.fill(monochrome_text, 0x10000, 0);
    std::memset(target(), 0xcc, output_room);
}

void extraction_test::use_serial_console()
{
    static const char text[] = "quiet earlyprintk=ttyS0,115200";
    // sizeof counts the closing NUL, so the terminator is placed along with the text.
    fake_memory.place(command_line_address, std::string_view(text, sizeof text));
    block.header.command_line_address = uint32_t(command_line_address);
}

void extraction_test::describe_screen(uint8_t mode, uint8_t cols, uint8_t rows, uint8_t x, uint8_t y)
{
    block.display_info.bios_video_mode = mode;
    block.display_info.text_cols = cols;
    block.display_info.text_rows = rows;
    block.display_info.cursor_col = x;
    block.display_info.cursor_row = y;
}

extraction_test::outcome extraction_test::run(const fixtures::bytes &input, uint64_t output_length, uint8_t *output,
                                              uint8_t *heap_address)
{
    outcome result;
    try {
        // A null heap or output address selects the fixture's own, so a test cannot hand a null
        // through to the call.
        result.returned = decompress_kernel(&block, heap_address ? heap_address : heap(), input.data(),
                                            int64_t(input.size()), output ? output : target(), output_length);
    } catch (const processor_halted &) {
        result.halted = true;
    }
    return result;
}

std::string extraction_test::serial_text()
{
    std::string text;
    uint8_t line_control = 0;
    // Replayed in order, because the meaning of a write to the base port depends on the last line
    // control value: after 0x80 a byte sets the baud divisor and is dropped, after 0x03 it is
    // text.
    for (const port_access &access : fake_ports.accesses) {
        if (access.kind != port_access::write)
            continue;
        if (access.port == serial_port + 3)
            line_control = access.value;
        else if (access.port == serial_port && !(line_control & 0x80))
            text += char(access.value);
    }
    return text;
}

uint8_t &extraction_test::character(uint64_t memory, int cols, int x, int y)
{
    // A cell is two bytes, character then attribute: on 80 columns cell (5, 24) starts at 2 * (5 +
    // 80 * 24) = 3850.
    return *fake_memory.find(memory + 2 * (x + cols * y));
}

uint8_t &extraction_test::attribute(uint64_t memory, int cols, int x, int y)
{
    return *fake_memory.find(memory + 2 * (x + cols * y) + 1);
}
