// decompress_kernel and the services of the extraction stage: the 64 KiB
// bump heap, the inflater's input source, the console and the fatal-error
// path.
//
// The stage's variables live in the pm_part's zero-initialised data, which
// relocated_start clears before the call; they have C linkage because the
// pm_part's linker script stores the addresses of some of them.
#pragma once

#include <stdint.h>

#include "image/boot_parameter_block.h"

extern "C" {
// Called once by relocated_start; returns T, where relocated_start jumps.
uint64_t decompress_kernel(boot_parameter_block *block, uint8_t *heap, const uint8_t *input, int64_t input_length,
                           uint8_t *output, uint64_t output_length);

extern uint8_t *heap_start;      // first byte of the heap
extern uint8_t *heap_end;        // heap_start + EXTRACTION_HEAP_SIZE
extern uint8_t *heap_next_free;  // where the next allocation starts; 0 before the first
extern int32_t heap_alloc_count; // allocations not yet released

// The block the extraction works on (decompress_kernel stores it first thing).
// Hidden: the pm_part reaches it PC-relative, never through a GOT.
__attribute__((visibility("hidden"))) extern boot_parameter_block *boot_parameter_block_ptr;

// What the loader handed over inside the work area (an overwritten_handover
// code, 0 for none), as the loaded image found it before the self-copy;
// relocated_start stores it here in the copy.
extern uint32_t handover_verdict;

// Called by the body of entry_64bit, in the loaded image and on the copy's
// stack, before the self-copy: the overwritten_handover code for the work
// area [area_start, area_end). Uses no variable of the stage.
uint32_t check_handover_before_copy(const boot_parameter_block *block, uint64_t area_start, uint64_t area_end);

extern uint8_t *screen_memory;   // the text buffer: 0xb0000 (monochrome) or 0xb8000
extern uint32_t screen_crt_port; // CRT controller index port; data port is the next one
extern int32_t screen_cols;
extern int32_t screen_rows;
}

// The finders on the command line of *boot_parameter_block_ptr, both address
// halves read at the time of the call. Kept on purpose though nothing calls
// them yet: the extraction's own finders, the 64-bit twins of the setup's.
int cmdline_option_value(const char *option, char *buf, int size);
int cmdline_option_flag(const char *option);

// Heap: 4-aligned blocks, given back all at once when the last is released.
void *heap_alloc(int32_t size);
void heap_release(void *address);

// The inflater's input: the whole payload is handed over at the start, so
// there is never more; always -1.
int64_t input_refill(uint8_t *buffer, int64_t size);

// Console: the serial port, if one is set up, and the text screen, if the
// block describes one.
void screen_setup(const display_info &display);
void console_write(const char *text);
void screen_scroll();

// A verdict other than none is fatal, with its message.
void report_handover_verdict();
// Whether the command line can still be read: not when it lay in the work
// area, which the loaded image and the self-copy have written since.
bool command_line_intact();

// Prints the message framed for the user and halts; never returns.
[[noreturn]] void fatal_error(const char *message);
