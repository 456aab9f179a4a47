// Inflating the gzip payload into the flat output buffer.
#pragma once

#include <stdint.h>

// Inflates the one gzip member at input into output; every failure is fatal.
void inflate_payload(const uint8_t *input, int64_t input_length, uint8_t *output, uint64_t output_length);
