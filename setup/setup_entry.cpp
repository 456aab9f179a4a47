#include "setup/setup_entry.h"

#include "lib/freestanding.h"
#include "setup/console.h"
#include "setup/setup_sections.h"

namespace setup {

SETUP_EARLY_CODE uint32_t setup_stack_top(uint32_t loader_stack_in_setup_segment, uint32_t loader_sp,
                                          const boot_header *loaded)
{
    uint32_t top;
    if (loader_stack_in_setup_segment) {
        top = loader_sp & 0xffff;
    } else {
        uint32_t base = (loaded->load_flags & LOAD_FLAG_HEAP_VALID) ? loaded->heap_end_offset : SETUP_ZERO_DATA_END;
        top = base + 0x200;
        if (top > 0xffff)
            top = 0;
    }
    top &= ~3u;
    return top ? top : 0xfffc;
}

SETUP_EARLY_DATA static const char no_signature_message[] = "\aNo setup signature found...\n";

SETUP_EARLY_CODE void setup_signature_missing()
{
    // The zero-initialised data was not cleared and may not even have been
    // loaded: make sure the console takes no serial port from it.
    freestanding::serial_console_port = 0;
    console_puts(no_signature_message);
    halt_forever();
}

} // namespace setup
