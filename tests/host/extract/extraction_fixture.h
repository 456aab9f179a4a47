// What the extraction suites share: the stage's state reset as
// relocated_start leaves it, a block, memory for T and the heap at addresses
// the stage accepts, the text screen in the fake physical memory, and what
// reached the serial port.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "extract/extraction.h"
#include "tests/host/extract/fakes/host_machine.h"
#include "tests/host/fakes/fake_physical_memory.h"
#include "tests/host/fakes/fake_port_io.h"
#include "tools/fixtures/payloads.h"

class extraction_test : public ::testing::Test {
public:
    static constexpr uint64_t command_line_address = 0x20000;
    static constexpr uint64_t monochrome_text = 0xb0000;
    static constexpr uint64_t colour_text = 0xb8000;
    static constexpr uint64_t output_room = 4 << 20;
    static constexpr uint16_t serial_port = 0x3f8;

    // T (2 MiB aligned) with output_room bytes, filled with 0xcc before each
    // test; the heap lies above it.
    static uint8_t *target();
    static uint8_t *heap();

protected:
    void SetUp() override;

    // A command line that sets up the serial console at serial_port.
    void use_serial_console();
    void describe_screen(uint8_t mode, uint8_t cols, uint8_t rows, uint8_t x = 0, uint8_t y = 0);

    struct outcome {
        bool halted = false;
        uint64_t returned = 0;
    };
    outcome run(const fixtures::bytes &input, uint64_t output_length, uint8_t *output = nullptr,
                uint8_t *heap_address = nullptr);
    outcome run(const fixtures::bytes &input) { return run(input, output_room); }

    // The bytes written to the serial port's transmit register (not the
    // divisor latch, which shares its address).
    static std::string serial_text();
    // The text screen's cell (x, y) on a screen of `cols` columns at `memory`.
    static uint8_t &character(uint64_t memory, int cols, int x, int y);
    static uint8_t &attribute(uint64_t memory, int cols, int x, int y);

    boot_parameter_block block{};
};

// What a run prints before a fatal message, by the step it reached.
inline const std::string early_console_text = "early console in decompress_kernel\r\n";
inline const std::string decompressing_text = "\r\nDecompressing Tarvo... ";
inline const std::string parsing_text = "Parsing ELF... ";
inline const std::string done_text = "done.\r\nBooting the kernel.\r\n";
inline std::string fatal_text(const std::string &message) { return "\r\n\r\n" + message + "\r\n\r\n -- System halted"; }
