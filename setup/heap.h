// The setup heap (heap.cpp).
#pragma once

#include <stdint.h>

#include "image/layout_constants.h"

namespace setup {

// The setup heap: setup-segment offsets, a bump area from the end of the
// zero-initialised data. Room for n bytes exists when
// int32_t(heap_limit - heap_next) >= n; users align heap_next themselves.
inline constexpr uint32_t setup_heap_start = SETUP_ZERO_DATA_END;
extern uint32_t heap_next;
extern uint32_t heap_limit;

} // namespace setup
