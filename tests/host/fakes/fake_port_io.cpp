/*
 * Records port traffic as single-byte accesses in one list, in the order the code under test makes
 * them. Reads take their answer from a per-port reader or the default, and 16-bit writes pass
 * through port_out8 twice. Because the fake is global, a test has to reset it or earlier accesses
 * stay in the list.
 */
#include "tests/host/fakes/fake_port_io.h"

#include <iomanip>

#include "machine/port_io.h"

fake_port_io fake_ports;

std::ostream &operator<<(std::ostream &out, const port_access &access)
{
    return out << (access.kind == port_access::read ? "in(" : "out(") << std::hex << "0x" << access.port << ", 0x"
               << unsigned(access.value) << ")" << std::dec;
}

std::vector<port_access> fake_port_io::writes() const
{
    std::vector<port_access> result;
    for (const port_access &access : accesses)
        if (access.kind == port_access::write)
            result.push_back(access);
    return result;
}

std::vector<port_access> fake_port_io::accesses_to(uint16_t first, uint16_t last) const
{
    std::vector<port_access> result;
    for (const port_access &access : accesses)
        if (access.port >= first && access.port <= last)
            result.push_back(access);
    return result;
}

void port_out8(uint16_t port, uint8_t value) { fake_ports.accesses.push_back(out(port, value)); }

// The bus splits a 16-bit OUT into the byte at port and the byte at port + 1.
void port_out16(uint16_t port, uint16_t value)
{
    port_out8(port, uint8_t(value));
    port_out8(uint16_t(port + 1), uint8_t(value >> 8));
}

uint8_t port_in8(uint16_t port)
{
    auto reader = fake_ports.readers.find(port);
    // The reader runs before this read is recorded, so a reader that searches the accesses sees
    // only earlier ones.
    uint8_t value = reader != fake_ports.readers.end() ? reader->second() : fake_ports.default_read;
    fake_ports.accesses.push_back(in(port, value));
    return value;
}

void io_delay()
{
    if (fake_ports.record_delays)
        port_out8(0x80, 0);
}

void cpu_pause() { ++fake_ports.pauses; }
