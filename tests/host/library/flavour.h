// What the shared library tests need from the build under test: where the
// serial set-up finds the command line, and a clean state between tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/host/fakes/fake_physical_memory.h"
#include "tests/host/fakes/fake_port_io.h"
#include "lib/freestanding.h"

// Makes `address` the command line that serial_console_setup reads (0: none).
void use_command_line(uint64_t address);

// Places `text` and its NUL at `address` in the fake physical memory.
inline void place_command_line(uint64_t address, std::string_view text)
{
    fake_memory.place(address, std::string(text) + '\0');
}

inline void reset_library_state()
{
    fake_memory.reset();
    fake_ports.reset();
    freestanding::serial_console_port = 0;
    use_command_line(0);
}
