/*
 * Writes a last message to whichever consoles are set up, then halts.
 */
#include "extract/extraction.h"
#include "extract/extraction_machine.h"

void fatal_error(const char *message)
{
    console_write("\n\n");
    console_write(message);
    console_write("\n\n -- System halted");
    halt_forever();
}
