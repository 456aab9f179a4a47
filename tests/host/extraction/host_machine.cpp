/*
 * Answers the extraction code's machine calls from fake memory, and halts by throwing.
 */
#include "host_machine.h"

#include "extraction_machine.h"
#include "fake_physical_memory.h"

uint8_t *physical_memory(uint64_t address) { return fake_memory.find(address); }

void halt_forever() { throw processor_halted{}; }
