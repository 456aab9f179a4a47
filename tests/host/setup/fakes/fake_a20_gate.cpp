/*
 * Stands in for the A20 test in host runs: a probe logs its test count and then reports whether
 * the gate would be open by now. Nothing is cached, so the same question can turn from false to
 * true once the right BIOS call or port write has been made.
 */
#include "tests/host/setup/fakes/fake_a20_gate.h"

#include "setup/a20.h"
#include "tests/host/fakes/fake_port_io.h"
#include "tests/host/setup/fakes/fake_bios.h"

fake_a20_gate a20_gate;

bool fake_a20_gate::is_open() const
{
    switch (way) {
    case a20_opener::already_on: return true;
    case a20_opener::bios: return !bios.calls_of(0x15, 0x2401).empty();
    case a20_opener::keyboard_controller: {
        // 0xd1 to the command port, then 0xdf to the data port.
        const auto writes = fake_ports.writes();
        // Written as i + 1 < size so that an empty list ends the loop at once. The two writes must
        // be neighbours in the list.
        for (size_t i = 0; i + 1 < writes.size(); ++i)
            if (writes[i] == out(0x64, 0xd1) && writes[i + 1] == out(0x60, 0xdf))
                return true;
        return false;
    }
    case a20_opener::system_control_port:
        for (const port_access &access : fake_ports.writes())
            if (access.port == 0x92 && (access.value & 0x02))
                return true;
        return false;
    case a20_opener::never: return false;
    }
    return false;
}

int setup::a20_probe(int tests)
{
    a20_gate.probes.push_back(tests);
    return a20_gate.is_open();
}
