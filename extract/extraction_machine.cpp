#include "extract/extraction_machine.h"

uint8_t *physical_memory(uint64_t address) { return reinterpret_cast<uint8_t *>(address); }

void halt_forever()
{
    // An NMI or SMI returns from HLT, so HLT again.
    for (;;)
        asm volatile("hlt");
}
