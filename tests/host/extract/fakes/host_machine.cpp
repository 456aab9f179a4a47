/*
 * Resolves physical addresses in the fake memory and unwinds a halt to its catcher.
 */
#include "tests/host/extract/fakes/host_machine.h"

#include "extract/extraction_machine.h"
#include "tests/host/fakes/fake_physical_memory.h"

uint8_t *physical_memory(uint64_t address) { return fake_memory.find(address); }

void halt_forever() { throw processor_halted{}; }
