// The linker of the per-kernel pm_part link: GNU ld, found on PATH unless
// --ld names one. Anything else (lld, gold, no linker at all) is refused
// before the builder reads its inputs.
#pragma once

#include <filesystem>
#include <string>

namespace mkbootimage {

// The linker to run for `requested` (empty: "ld"); a name without a slash
// is looked up on PATH. Throws build_error, in one line, when there is no
// such program or its --version does not begin with "GNU ld".
std::string find_gnu_ld(const std::string &requested, const std::filesystem::path &work_directory);

} // namespace mkbootimage
