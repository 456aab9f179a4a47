// The machine side of the setup's link seams; host tests link fakes of
// their own in its place.
#include "setup/video_machine.h"

namespace setup {

void *setup_segment_pointer(uint32_t offset) { return reinterpret_cast<void *>(uintptr_t(offset)); }

} // namespace setup
