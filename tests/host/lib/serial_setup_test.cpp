// The serial console set-up against a recording fake of port I/O: every UART
// register access, reads included, in order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/host/lib/library_test_state.h"

namespace {
namespace fs = freestanding;

// Not a multiple of 16, so the text starts at offset 0xB of its window.
constexpr uint64_t command_line_address = 0x2000B;
// Differs from the 0x03 that uart_init writes, so the expected accesses show whether LCR was read
// before or after that write.
constexpr uint8_t line_control_at_start = 0x1B; // what LCR holds before the set-up

// The accesses expected from uart_init, in order. LCR is set first, which is why it normally reads
// back as 0x03. Setting its bit 0x80 (DLAB) turns ports p and p + 1 into the divisor latch, and
// clearing it afterwards makes them the data and interrupt registers again. Divisor 384 is 0x180,
// so 0x80 goes to p and 0x01 to p + 1.
std::vector<port_access> uart_init_accesses(uint16_t p, uint32_t divisor, uint8_t lcr = 0x03)
{
    return {
        out(p + 3, 0x03),
        out(p + 1, 0x00),
        out(p + 2, 0x00),
        out(p + 4, 0x03),
        in(p + 3, lcr),
        out(p + 3, uint8_t(lcr | 0x80)),
        out(p + 0, uint8_t(divisor)),
        out(p + 1, uint8_t(divisor >> 8)),
        out(p + 3, uint8_t(lcr & 0x7F)),
    };
}

// Reading the current divisor needs DLAB too; afterwards LCR gets its old value back, so the read
// leaves the line settings as they were.
std::vector<port_access> latch_read_accesses(uint16_t p, uint16_t latch)
{
    const uint8_t lcr = line_control_at_start;
    return {in(p + 3, lcr), out(p + 3, uint8_t(lcr | 0x80)), in(p + 0, uint8_t(latch)), in(p + 1, uint8_t(latch >> 8)),
            out(p + 3, lcr)};
}

class serial_setup : public ::testing::Test {
protected:
    // The fakes and serial_console_port are globals that would carry over from one test to the
    // next.
    void SetUp() override { reset_library_state(); }

    // UARTs at both standard bases: LCR reads back what was last written to
    // it, the divisor latch reads `latch`.
    void model_uarts(uint16_t latch)
    {
        for (uint16_t base : {uint16_t{0x3F8}, uint16_t{0x2F8}}) {
            fake_ports.readers[base + 3] = [base] {
                // Searches from the newest access back for the last write to LCR. Reads are
                // skipped, as they do not change the register.
                for (auto access = fake_ports.accesses.rbegin(); access != fake_ports.accesses.rend(); ++access)
                    if (access->kind == port_access::write && access->port == base + 3)
                        return access->value;
                return line_control_at_start;
            };
            // These answer with the latch whether or not DLAB is set; the compared access list is
            // what checks that DLAB was set first.
            fake_ports.readers[base + 0] = [latch] { return uint8_t(latch); };
            fake_ports.readers[base + 1] = [latch] { return uint8_t(latch >> 8); };
        }
    }

    // Needs freshly reset fakes when called more than once in a test: old accesses would stay in
    // the list, and an old LCR write would be read back in place of line_control_at_start.
    void run(const char *command_line, uint16_t latch = 12)
    {
        place_command_line(command_line_address, command_line);
        use_command_line(command_line_address);
        model_uarts(latch);
        fs::serial_console_setup(command_line_under_test());
    }
};

struct serial_case {
    const char *command_line;
    uint16_t port; // 0: no serial console
    // 115200 / baud, rounded down: 9600 gives 12.
    uint32_t divisor;
    bool reads_latch = false; // "console" without a baud
    uint16_t latch = 12;
};

// An earlyprintk that yields a port wins over console; with "vga" or an empty value, console is
// tried. There only the uart and uart8250 forms count, so "console=ttyS0,115200" sets up nothing.
// Quotients are cut: 115200 / 56000 gives 2, and 115200 / 760 gives 151. When console has no baud,
// the rate comes from the latch: 0x180 is 384, which is 300 baud and leads back to divisor 384.
const serial_case serial_cases[] = {
    {"earlyprintk=serial", 0x3F8, 12},
    {"earlyprintk=serial,ttyS1,115200", 0x2F8, 1},
    {"earlyprintk=serial,ttyS1", 0x2F8, 12},
    {"earlyprintk=ttyS1", 0x2F8, 12},
    {"earlyprintk=ttyS2", 0x3F8, 12},
    {"earlyprintk=ttyS", 0x3F8, 12},
    {"earlyprintk=,ttyS1,38400", 0x2F8, 3},
    {"earlyprintk=serial,0x2f8,57600", 0x2F8, 2},
    {"earlyprintk=serial,0x0,19200", 0x3F8, 12},
    {"earlyprintk=ttyS0,115200n8", 0x3F8, 1},
    {"earlyprintk=serial115200", 0x3F8, 1},
    {"earlyprintk=serialttyS1", 0x2F8, 12},
    {"earlyprintk=serial,0X2f8", 0x3F8, 151}, // the text is the baud: 760
    {"earlyprintk=ttyS1,56000", 0x2F8, 2},
    {"earlyprintk=vga", 0, 0},
    {"earlyprintk=vga console=uart,io,0x2f8,115200", 0x2F8, 1},
    {"earlyprintk=serial console=uart,io,0x2f8,115200", 0x3F8, 12},
    {"console=uart8250,io,0x3f8,115200", 0x3F8, 1},
    {"console=uart,io,0x2f8", 0x2F8, 12, true, 12},
    {"console=uart,io,0x3f8", 0x3F8, 384, true, 0x180}, // 300 baud, both latch bytes
    {"console=uart,io,1016,38400", 0x3F8, 3},
    {"console=uart,io,01770,38400", 0x3F8, 3},
    {"console=ttyS0,115200", 0, 0},
    {"console=uart,io,0,115200", 0, 0},
    {"console=uart,io,x", 0, 0},
    {"earlyprintk=ttyS0 earlyprintk=ttyS1", 0x2F8, 12},
    {"earlyprintk=ttyS0 earlyprintk=", 0, 0},
    {"earlyprintk=ttyS0 earlyprintk= console=uart,io,0x2f8,57600", 0x2F8, 2},
    {"quiet", 0, 0},
    {"", 0, 0},
    // Kept: 31 bytes, "serial,0x2f8,000000000000000000": baud 0, so 9600.
    {"earlyprintk=serial,0x2f8,0000000000000000000000057600", 0x2F8, 12},
    // Bauds without a usable divisor: 0 and a latch of 0 become 9600, more
    // than 115200 becomes divisor 1.
    {"console=uart,io,0x3f8,0", 0x3F8, 12},
    {"console=uart,io,0x3f8,", 0x3F8, 12},
    {"console=uart,io,0x3f8,4294967296", 0x3F8, 12}, // low 32 bits: 0
    {"console=uart,io,0x3f8", 0x3F8, 12, true, 0},
    {"console=uart,io,0x3f8,230400", 0x3F8, 1},
    {"console=uart,io,0x3f8,4294967295", 0x3F8, 1},
    {"earlyprintk=ttyS0,230400", 0x3F8, 1},
    // Below 2 baud the quotient does not fit the 16-bit latch: the slowest rate.
    {"earlyprintk=ttyS0,1", 0x3F8, 0xFFFF},
    {"console=uart,io,0x2f8,1", 0x2F8, 0xFFFF},
};

TEST_F(serial_setup, option_table)
{
    for (const serial_case &c : serial_cases) {
        SCOPED_TRACE(::testing::Message() << "'" << c.command_line << "'");
        reset_library_state();
        run(c.command_line, c.latch);
        std::vector<port_access> expected;
        // The latch is read before the UART is initialised, since uart_init overwrites it.
        if (c.reads_latch)
            expected = latch_read_accesses(c.port, c.latch);
        if (c.port != 0) {
            const auto init = uart_init_accesses(c.port, c.divisor);
            expected.insert(expected.end(), init.begin(), init.end());
        }
        // For port 0 the expected list is empty, so even a single port read would fail the case.
        EXPECT_EQ(fake_ports.accesses, expected);
        EXPECT_EQ(fs::serial_console_port, c.port);
        EXPECT_EQ(fake_memory.stray_accesses, 0u);
    }
}

TEST_F(serial_setup, console_value_is_cut_at_63_bytes)
{
    // The 63 bytes kept end with the port: the baud is cut off, so the latch
    // is read (12: 9600) in place of ",115200".
    const std::string port = "0x" + std::string(50, '0') + "3f8";
    // "uart,io," is 8 bytes and the port 2 + 50 + 3 = 55, together exactly 63.
    run(("console=uart,io," + port + ",115200").c_str());
    std::vector<port_access> expected = latch_read_accesses(0x3F8, 12);
    const auto init = uart_init_accesses(0x3F8, 12);
    expected.insert(expected.end(), init.begin(), init.end());
    EXPECT_EQ(fake_ports.accesses, expected);
}

TEST_F(serial_setup, uart_init_keeps_the_line_control_it_reads_but_dlab)
{
    // 0xBB already has DLAB set, so the latch is written under 0xBB and the final value is 0x3B:
    // the other bits stay and DLAB ends up clear.
    fake_ports.readers[0x2F8 + 3] = [] { return uint8_t{0xBB}; };
    fs::uart_init(0x2F8, 9600);
    EXPECT_EQ(fake_ports.accesses, uart_init_accesses(0x2F8, 12, 0xBB));
    EXPECT_EQ(fs::serial_console_port, 0x2F8u);
}

// The edges of the 16-bit latch: baud 2 gives 57600, which still fits, while baud 1 would need
// 115200 and is held at 0xFFFF. Baud 0 falls back to 9600, and 115201, whose quotient is 0, gets
// divisor 1.
TEST_F(serial_setup, uart_init_divisors)
{
    const struct {
        int baud;
        uint32_t divisor;
    } cases[] = {{115200, 1}, {57600, 2},  {38400, 3}, {19200, 6},  {9600, 12}, {56000, 2},
                 {2, 57600},  {1, 0xFFFF}, {0, 12},    {115201, 1}, {-1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << "baud " << c.baud);
        fake_ports.reset();
        // Must follow the reset, which puts 0xff back. No UART is modelled here, so this supplies
        // the 0x03 that uart_init_accesses expects from LCR.
        fake_ports.default_read = 0x03;
        fs::uart_init(0x3F8, c.baud);
        EXPECT_EQ(fake_ports.accesses, uart_init_accesses(0x3F8, c.divisor));
    }
}

// SetUp leaves the command line address at 0, which means none: neither memory nor ports may be
// accessed.
TEST_F(serial_setup, no_command_line_touches_nothing)
{
    fs::serial_console_setup(command_line_under_test());
    EXPECT_TRUE(fake_ports.accesses.empty());
    EXPECT_EQ(fake_memory.reads, 0u);
    EXPECT_EQ(fs::serial_console_port, 0u);
}

} // namespace
