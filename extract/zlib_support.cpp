// The one routine zlib needs from outside when built without a C library:
// its copies go through the stage's memcpy.
#include "lib/freestanding.h"

extern "C" void zmemcpy(unsigned char *destination, const unsigned char *source, unsigned length)
{
    freestanding::memcpy(destination, source, length);
}
