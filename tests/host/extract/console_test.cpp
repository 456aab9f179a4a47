// The extraction's console: serial port and text screen.
#include <vector>

#include "lib/freestanding.h"
#include "tests/host/extract/extraction_fixture.h"

namespace {

// Runs console_write against fake I/O ports and fake text memory, then compares the port accesses,
// cells and cursor it leaves. The serial tests set serial_console_port and follow the polling of
// this status port, where bit 5 (0x20) means that the transmitter can take a byte. The screen
// tests first call open_screen, which describes a screen in block and passes it to screen_setup;
// the cursor is read back from the same block.display_info after the write. Parameterised suites
// repeat this for several display modes and for descriptions without cells.
constexpr uint16_t line_status = extraction_test::serial_port + 5;

class console : public extraction_test {
protected:
    void SetUp() override
    {
        extraction_test::SetUp();
        boot_parameter_block_ptr = &block;
    }

    // x and y are the cursor's starting column and row. The description must be in block before
    // screen_setup is given it.
    void open_screen(uint8_t mode, uint8_t cols, uint8_t rows, uint8_t x, uint8_t y)
    {
        describe_screen(mode, cols, rows, x, y);
        screen_setup(block.display_info);
    }

    // Every cell of a cols x rows screen at colour_text as "character,
    // attribute" pairs, row by row.
    static std::string cells(int cols, int rows)
    {
        std::string text;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                text += {char(character(colour_text, cols, x, y)), char(attribute(colour_text, cols, x, y))};
        return text;
    }
};

// --- serial ---------------------------------------------------------------

TEST_F(console, serial_sends_cr_before_each_newline_after_reading_line_status)
{
    freestanding::serial_console_port = serial_port;
    console_write("a\nb");
    // With no reader installed the port answers this value, which has to count as ready: one
    // status read per byte is expected.
    const uint8_t ready = fake_ports.default_read;
    std::vector<port_access> expected = {
        in(line_status, ready), out(serial_port, 'a'),  in(line_status, ready), out(serial_port, '\r'),
        in(line_status, ready), out(serial_port, '\n'), in(line_status, ready), out(serial_port, 'b'),
    };
    EXPECT_EQ(fake_ports.accesses, expected);

    fake_ports.reset();
    console_write("");
    EXPECT_TRUE(fake_ports.accesses.empty());
}

TEST_F(console, serial_waits_for_the_transmitter_between_pauses)
{
    freestanding::serial_console_port = serial_port;
    unsigned reads = 0;
    // Reads 1 and 2 answer busy and read 3 ready, and the count runs on, so each byte takes three
    // reads.
    fake_ports.readers[line_status] = [&reads] { return uint8_t(++reads % 3 == 0 ? 0x20 : 0x00); };
    console_write("ab");
    std::vector<port_access> expected = {
        in(line_status, 0), in(line_status, 0), in(line_status, 0x20), out(serial_port, 'a'),
        in(line_status, 0), in(line_status, 0), in(line_status, 0x20), out(serial_port, 'b'),
    };
    EXPECT_EQ(fake_ports.accesses, expected);
    // A pause falls between two reads, not after the one that finds the port ready: two per byte,
    // for two bytes.
    EXPECT_EQ(fake_ports.pauses, 4u);
}

TEST_F(console, a_uart_that_never_gets_ready_still_gets_every_byte)
{
    freestanding::serial_console_port = serial_port;
    fake_ports.readers[line_status] = [] { return uint8_t(0xdf); }; // all but bit 5
    console_write("a\nb");

    std::string sent;
    std::vector<unsigned> reads_before_each;
    unsigned reads = 0;
    for (const port_access &access : fake_ports.accesses) {
        if (access.kind == port_access::read) {
            ASSERT_EQ(access.port, line_status);
            ++reads;
        } else {
            sent += char(access.value);
            reads_before_each.push_back(reads);
            reads = 0;
        }
    }
    EXPECT_EQ(sent, "a\r\nb");
    // The wait is bounded: after 65535 busy reads the byte is sent regardless, so a dead port
    // slows the output but cannot hang it. The newline counts as two bytes, which makes four
    // waits.
    EXPECT_EQ(reads_before_each, std::vector<unsigned>(4, 65535));
    EXPECT_EQ(fake_ports.pauses, 4u * 65534);
}

// --- screen ---------------------------------------------------------------

TEST_F(console, screen_writes_characters_at_the_cursor_and_keeps_attributes)
{
    // Column 3, row 4: 'a' lands there, '\r' in column 4, and the newline moves to column 0 of row
    // 5.
    open_screen(3, 80, 25, 3, 4);
    attribute(colour_text, 80, 3, 4) = 0x1e;
    console_write("a\r\nb");

    EXPECT_EQ(character(colour_text, 80, 3, 4), 'a');
    EXPECT_EQ(attribute(colour_text, 80, 3, 4), 0x1e);
    EXPECT_EQ(character(colour_text, 80, 4, 4), '\r') << "a carriage return is a character on the screen";
    EXPECT_EQ(character(colour_text, 80, 0, 5), 'b');
    EXPECT_EQ(block.display_info.cursor_col, 1);
    EXPECT_EQ(block.display_info.cursor_row, 5);
    const int position = 1 + 5 * 80; // 0x191
    // Registers 14 and 15 of the CRT controller take the high and low byte of the cursor's cell
    // number, here 401, so 1 and 0x91. They are written once, after the whole string.
    std::vector<port_access> expected = {out(0x3d4, 14), out(0x3d5, position >> 8), out(0x3d4, 15),
                                         out(0x3d5, position & 0xff)};
    EXPECT_EQ(fake_ports.accesses, expected);
}

TEST_F(console, a_line_longer_than_the_screen_wraps)
{
    // The cursor starts two cells before the right edge, so "ab" fills row 0 and "cd" continues on
    // row 1.
    open_screen(3, 10, 3, 8, 0);
    console_write("abcd");
    EXPECT_EQ(character(colour_text, 10, 8, 0), 'a');
    EXPECT_EQ(character(colour_text, 10, 9, 0), 'b');
    EXPECT_EQ(character(colour_text, 10, 0, 1), 'c');
    EXPECT_EQ(character(colour_text, 10, 1, 1), 'd');
    EXPECT_EQ(block.display_info.cursor_col, 2);
    EXPECT_EQ(block.display_info.cursor_row, 1);
}

TEST_F(console, a_new_line_on_the_last_row_scrolls_cells_and_blanks_only_characters)
{
    open_screen(3, 4, 3, 1, 2);
    const char *rows[] = {"ABCD", "EFGH", "IJKL"};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            character(colour_text, 4, x, y) = uint8_t(rows[y][x]);
            // Each cell gets its own attribute, 0x11 to 0x14 in row 0 up to 0x33 to 0x36 in row 2,
            // so a cell moved wrongly shows.
            attribute(colour_text, 4, x, y) = uint8_t(0x11 * (y + 1) + x);
        }
    // Filling the last column of the last row starts a new line: one scroll.
    console_write("xyz");

    std::string expected;
    const char *after[] = {"EFGH", "Ixyz", "    "};
    // Rows 1 and 2 take their attributes along as they move up. The last row gets spaces but keeps
    // the attributes it had, so 3 appears twice.
    const int attribute_row[] = {2, 3, 3}; // the attributes of the row now shown there
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            expected += {after[y][x], char(0x11 * attribute_row[y] + x)};
    EXPECT_EQ(cells(4, 3), expected);
    EXPECT_EQ(block.display_info.cursor_col, 0);
    EXPECT_EQ(block.display_info.cursor_row, 2);
}

TEST_F(console, a_cursor_outside_the_screen_is_kept_inside_it)
{
    // Column 200 is brought back to 79 and row 100 to 24, the last cell of the screen.
    open_screen(3, 80, 25, 200, 100);
    console_write("ab");
    // (79, 24), then the wrap scrolls the 'a' up one row.
    EXPECT_EQ(character(colour_text, 80, 79, 23), 'a');
    EXPECT_EQ(character(colour_text, 80, 0, 24), 'b');
    EXPECT_EQ(block.display_info.cursor_col, 1);
    EXPECT_EQ(block.display_info.cursor_row, 24);
    // The screen's 2000 cells take 4000 bytes; the rest of the 32 KiB from colour_text must stay
    // zero.
    for (uint64_t address = colour_text + 2 * 80 * 25; address < colour_text + 0x8000; ++address)
        ASSERT_EQ(*fake_memory.find(address), 0) << std::hex << address;
}

struct screen_mode_case {
    uint8_t mode;
    uint64_t memory;
    uint16_t crt_port;
};

class screen_mode : public console, public ::testing::WithParamInterface<screen_mode_case> {};

TEST_P(screen_mode, chooses_text_memory_and_crt_controller)
{
    const screen_mode_case &c = GetParam();
    open_screen(c.mode, 80, 25, 0, 0);
    console_write("m");
    EXPECT_EQ(character(c.memory, 80, 0, 0), 'm');
    // The memory not chosen for the mode must stay empty, so a write to both would fail.
    uint64_t other = c.memory == colour_text ? monochrome_text : colour_text;
    EXPECT_EQ(character(other, 80, 0, 0), 0);
    // One character from the top left corner leaves the cursor at cell 1: high byte 0, low byte 1.
    // The data port is the one after the index port.
    std::vector<port_access> expected = {out(c.crt_port, 14), out(c.crt_port + 1, 0), out(c.crt_port, 15),
                                         out(c.crt_port + 1, 1)};
    EXPECT_EQ(fake_ports.accesses, expected);
}

INSTANTIATE_TEST_SUITE_P(modes, screen_mode,
                         ::testing::Values(screen_mode_case{7, extraction_test::monochrome_text, 0x3b4},
                                           screen_mode_case{3, extraction_test::colour_text, 0x3d4},
                                           screen_mode_case{0, extraction_test::colour_text, 0x3d4}));

struct no_screen_case {
    uint8_t mode, cols, rows;
};

class no_screen : public console, public ::testing::WithParamInterface<no_screen_case> {};

// Even the newline must not move the cursor or scroll, as there is no row to move to.
TEST_P(no_screen, leaves_memory_cursor_and_ports_alone)
{
    const no_screen_case &c = GetParam();
    open_screen(c.mode, c.cols, c.rows, 0, 0);
    console_write("text\n");
    EXPECT_TRUE(fake_ports.accesses.empty());
    EXPECT_EQ(block.display_info.cursor_col, 0);
    EXPECT_EQ(block.display_info.cursor_row, 0);
    for (uint64_t address = monochrome_text; address < monochrome_text + 0x10000; ++address)
        ASSERT_EQ(*fake_memory.find(address), 0) << std::hex << address;
}

// All zero is what the firmware roads leave; a screen without rows or
// columns has no cell to write.
INSTANTIATE_TEST_SUITE_P(descriptions, no_screen,
                         ::testing::Values(no_screen_case{0, 0, 0}, no_screen_case{3, 80, 0},
                                           no_screen_case{3, 0, 25}));

} // namespace
