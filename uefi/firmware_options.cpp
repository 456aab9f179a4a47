// parse_firmware_options: the words of the first "efi=" option.
//
// The option is found as a plain substring, and only ',' separates its words
// and only the NUL ends them: a blank does not end the value.
#include "lib/freestanding.h"
#include "uefi/block_from_firmware.h"
#include "uefi/named_files.h"

void parse_firmware_options(const char *command_line)
{
    const char *p = freestanding::str_find(command_line, "efi=");
    if (p == nullptr)
        return;
    p += 4;
    while (*p != 0) {
        // Any word that begins with these letters counts.
        if (freestanding::str_compare_n(p, "nochunk", 7) == 0) {
            read_chunk_size = ~uint64_t(0);
            p += 7;
        }
        while (*p != 0 && *p != ',')
            p++;
        if (*p == ',')
            p++;
    }
}
