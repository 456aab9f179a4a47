#include "setup/a20.h"

#include "machine/port_io.h"
#include "setup/bios.h"

namespace setup {

namespace {

// 8042 keyboard controller (8042 datasheet).
constexpr uint16_t kbc_data_port = 0x60;
constexpr uint16_t kbc_status_port = 0x64;
constexpr uint16_t kbc_command_port = 0x64;
constexpr uint8_t kbc_output_full = 0x01;
constexpr uint8_t kbc_input_full = 0x02;
constexpr uint8_t kbc_write_output_port = 0xd1;
constexpr uint8_t kbc_output_port_a20_on = 0xdf;
constexpr uint8_t kbc_pulse_nothing = 0xff; // a no-op command some controllers need after 0xd1
constexpr uint32_t kbc_status_read_limit = 100000;
constexpr int kbc_absent_status_limit = 32; // reads of 0xff: no controller

// System control port A (IBM PS/2 TRM): bit 1 A20, bit 0 fast reset.
constexpr uint16_t system_control_port = 0x92;
constexpr uint8_t system_control_a20 = 0x02;
constexpr uint8_t system_control_reset = 0x01;

constexpr int quick_probe_tests = 32;
constexpr int slow_probe_tests = 0x200000;
constexpr int a20_attempts = 255;

} // namespace

int kbc_wait_ready()
{
    int absent_reads = 0;
    for (uint32_t reads = 0; reads < kbc_status_read_limit; ++reads) {
        io_delay();
        const uint8_t status = port_in8(kbc_status_port);
        if (status == 0xff && ++absent_reads == kbc_absent_status_limit)
            return -1;
        if (status & kbc_output_full) {
            io_delay();
            (void)port_in8(kbc_data_port); // drop it, or the input buffer never drains
        } else if (!(status & kbc_input_full)) {
            return 0;
        }
    }
    return -1;
}

int a20_enable()
{
    for (int attempt = 0; attempt < a20_attempts; ++attempt) {
        if (a20_probe(quick_probe_tests))
            return 0;

        // Ralf Brown INT 15/AX=2401 enable A20 gate; only the probe decides.
        bios_regs regs;
        clear_bios_regs(regs);
        regs.ax = 0x2401;
        bios_call(0x15, &regs, nullptr);
        if (a20_probe(quick_probe_tests))
            return 0;

        const int controller = kbc_wait_ready();
        if (a20_probe(quick_probe_tests))
            return 0;
        if (controller == 0) {
            (void)kbc_wait_ready();
            port_out8(kbc_command_port, kbc_write_output_port);
            (void)kbc_wait_ready();
            port_out8(kbc_data_port, kbc_output_port_a20_on);
            (void)kbc_wait_ready();
            port_out8(kbc_command_port, kbc_pulse_nothing);
            (void)kbc_wait_ready();
            if (a20_probe(slow_probe_tests))
                return 0;
        }

        uint8_t control = port_in8(system_control_port);
        control = uint8_t((control & ~system_control_reset) | system_control_a20);
        port_out8(system_control_port, control);
        if (a20_probe(slow_probe_tests))
            return 0;
    }
    return -1;
}

} // namespace setup
