// What the library tests share: the command line the serial set-up is
// given, and a clean state between tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/freestanding.h"
#include "tests/host/fakes/fake_physical_memory.h"
#include "tests/host/fakes/fake_port_io.h"

// Makes `address` the command line that the tests hand serial_console_setup
// (0: none), cut to the build's width as the caller's block field is.
inline freestanding::cmdline_address command_line_for_test = 0;
inline void use_command_line(uint64_t address)
{
    command_line_for_test = static_cast<freestanding::cmdline_address>(address);
}
inline freestanding::cmdline_address command_line_under_test() { return command_line_for_test; }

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
