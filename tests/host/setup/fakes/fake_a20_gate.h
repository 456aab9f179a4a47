// The A20 gate as a20_enable sees it through a20_probe: a fake probe (in
// place of setup/a20_probe.cpp) that answers from which opener the gate
// obeys, judged from the fake BIOS's calls and the fake port writes, and
// records the test count of each probe.
#pragma once

#include <vector>

enum class a20_opener { already_on, bios, keyboard_controller, system_control_port, never };

struct fake_a20_gate {
    a20_opener way = a20_opener::never;
    bool controller_present = true;
    std::vector<int> probes; // test count of each probe, in order

    bool is_open() const;
};

extern fake_a20_gate a20_gate;
