// The extraction's console: the serial port that serial_console_setup chose
// and the PC text screen that the block describes. Every text goes to both.
#include "extract/extraction.h"
#include "extract/extraction_machine.h"
#include "lib/freestanding.h"
#include "machine/port_io.h"

extern "C" {
uint8_t *screen_memory;
uint32_t screen_crt_port;
int32_t screen_cols;
int32_t screen_rows;
}

namespace {

constexpr uint8_t monochrome_text_mode = 7;
constexpr uint64_t monochrome_text_memory = 0xb0000;
constexpr uint64_t colour_text_memory = 0xb8000;
constexpr uint32_t monochrome_crt_port = 0x3b4;
constexpr uint32_t colour_crt_port = 0x3d4;

// CRT controller cursor location, high and low byte (IBM VGA TechRef, CRTC 0Eh-0Fh).
constexpr uint8_t crt_cursor_location_high = 0x0e;
constexpr uint8_t crt_cursor_location_low = 0x0f;

void serial_write(uint16_t port, const char *text)
{
    for (; *text; ++text) {
        if (*text == '\n')
            freestanding::uart_send(port, '\r');
        freestanding::uart_send(port, uint8_t(*text));
    }
}

uint8_t &screen_character(int32_t x, int32_t y) { return screen_memory[2 * (x + screen_cols * y)]; }

void new_line(int32_t &x, int32_t &y)
{
    x = 0;
    if (y + 1 < screen_rows)
        ++y;
    else
        screen_scroll();
}

void screen_write(display_info &display, const char *text)
{
    // The loader's cursor may lie outside the screen; keep every write
    // inside the text buffer.
    int32_t x = display.cursor_col < screen_cols ? display.cursor_col : screen_cols - 1;
    int32_t y = display.cursor_row < screen_rows ? display.cursor_row : screen_rows - 1;
    for (; *text; ++text) {
        if (*text == '\n') {
            new_line(x, y);
            continue;
        }
        screen_character(x, y) = uint8_t(*text);
        if (++x >= screen_cols)
            new_line(x, y);
    }
    display.cursor_col = uint8_t(x);
    display.cursor_row = uint8_t(y);

    int32_t position = x + y * screen_cols;
    uint16_t index_port = uint16_t(screen_crt_port);
    port_out8(index_port, crt_cursor_location_high);
    port_out8(index_port + 1, uint8_t(position >> 8));
    port_out8(index_port, crt_cursor_location_low);
    port_out8(index_port + 1, uint8_t(position));
}

} // namespace

void screen_setup(const display_info &display)
{
    bool monochrome = display.bios_video_mode == monochrome_text_mode;
    screen_memory = physical_memory(monochrome ? monochrome_text_memory : colour_text_memory);
    screen_crt_port = monochrome ? monochrome_crt_port : colour_crt_port;
    screen_rows = display.text_rows;
    screen_cols = display.text_cols;
}

void console_write(const char *text)
{
    if (freestanding::serial_console_port != 0)
        serial_write(uint16_t(freestanding::serial_console_port), text);
    // The firmware roads leave the screen fields 0. A screen without rows or
    // without columns has no cell to write either.
    if (screen_cols > 0 && screen_rows > 0)
        screen_write(boot_parameter_block_ptr->display_info, text);
}

void screen_scroll()
{
    // Whole cells move up, characters and attributes; the last row keeps its
    // attributes and gets blank characters.
    uint64_t row_bytes = 2 * uint64_t(screen_cols);
    freestanding::memcpy(screen_memory, screen_memory + row_bytes, row_bytes * uint64_t(screen_rows - 1));
    for (int32_t x = 0; x < screen_cols; ++x)
        screen_character(x, screen_rows - 1) = ' ';
}
