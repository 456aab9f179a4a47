// What the extraction reaches on the machine itself: memory by physical
// address (the text screen) and the final halt. extraction_machine.cpp is
// the machine's definition; host builds link their own stand-ins instead, so
// tests can watch the screen and catch the halt.
#pragma once

#include <stdint.h>

// Memory at a physical address; the extraction runs identity-mapped.
[[nodiscard]] uint8_t *physical_memory(uint64_t address);

// Stops the processor for good (interrupts are already disabled).
[[noreturn]] void halt_forever();
