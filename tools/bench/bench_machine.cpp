// The machine seam of the extraction for the benchmark: a text buffer nobody
// looks at, and a halt that ends the program.
#include <cstdio>
#include <cstdlib>

#include "extract/extraction_machine.h"

namespace {
uint8_t text_memory[0x10000];
}

uint8_t *physical_memory(uint64_t address)
{
    return address >= 0xb0000 && address < 0xc0000 ? text_memory + (address - 0xb0000) : nullptr;
}

void halt_forever()
{
    std::fputs("bench_inflate: the extraction stopped with a fatal error\n", stderr);
    std::exit(2);
}
