// Two records of the pm_part's data that its linker script writes and the
// entries read, defined once here for the script, the assembly and the
// builder's tests. The script asserts every word's place, so that writing
// the words in another order fails the link.
#pragma once

// image_constants: u64 words of this image, in this order.
#define IMAGE_CONSTANT_EXTRACT_OFFSET 0x00     /* extract_offset */
#define IMAGE_CONSTANT_INFLATED_SIZE 0x08      /* the payload's ISIZE, the output's room */
#define IMAGE_CONSTANT_PAYLOAD_SIZE 0x10       /* the gzip member's length */
#define IMAGE_CONSTANT_KERNEL_MEMORY_SIZE 0x18 /* the kernel's extent once placed */
#define IMAGE_CONSTANTS_SIZE 0x20

// The table of stored addresses: u64 words holding pm_part offsets, made
// run-time addresses in the copy by relocated_start. Words 0-2 are 0; the
// others hold the addresses of these variables, each at its word. Each
// variable lives in a section of its own name (.bss.<variable>),
// zero-initialised.
#define STORED_ADDRESS_UNUSED_WORDS 3
#define STORED_ADDRESS_VARIABLES(each)                                                                                 \
    each(3, serial_console_port) each(4, boot_parameter_block_ptr) each(5, heap_end) each(6, heap_start)
#define STORED_ADDRESS_WORDS 7
#define STORED_ADDRESSES_SIZE (STORED_ADDRESS_WORDS * 8)

// For the linker scripts: the input sections of the variables, each
// variable's address as the table word it belongs in, and the number of
// words listed.
// Linker-script syntax, not C: kept out of the C++ formatter's reach.
// clang-format off
#define STORED_ADDRESS_SECTION(word, variable) .bss.variable
#define STORED_ADDRESS_WORD(word, variable) \
    ASSERT(. - stored_addresses == (word) * 8, "a stored address is out of its place"); \
    QUAD(variable)
#define STORED_ADDRESS_COUNT_ONE(word, variable) +1
#define STORED_ADDRESS_LISTED_WORDS (STORED_ADDRESS_UNUSED_WORDS STORED_ADDRESS_VARIABLES(STORED_ADDRESS_COUNT_ONE))
// clang-format on
