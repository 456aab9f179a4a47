// The setup heap's bounds; setup_main sets the limit from the loader's heap end.
#include "setup/heap.h"

namespace setup {

uint32_t heap_next = setup_heap_start;
uint32_t heap_limit = setup_heap_start;

} // namespace setup
