// Recording fake for port I/O. Tests reset it, optionally give read answers
// per port, run the code under test and compare the recorded accesses.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <vector>

struct port_access {
    enum kind_t : uint8_t { read, write } kind;
    uint16_t port;
    uint8_t value;
    bool operator==(const port_access &) const = default;
};
std::ostream &operator<<(std::ostream &out, const port_access &access);

inline port_access out(uint16_t port, uint8_t value) { return {port_access::write, port, value}; }
inline port_access in(uint16_t port, uint8_t value) { return {port_access::read, port, value}; }

struct fake_port_io {
    std::vector<port_access> accesses;
    // Answer for reads of a port; without one a read returns `default_read`.
    std::map<uint16_t, std::function<uint8_t()>> readers;
    uint8_t default_read = 0xff;
    bool record_delays = false; // io_delay's port 0x80 writes
    unsigned pauses = 0;

    void reset() { *this = fake_port_io{}; }
    std::vector<port_access> writes() const;
    std::vector<port_access> accesses_to(uint16_t first, uint16_t last) const;
};

extern fake_port_io fake_ports;
