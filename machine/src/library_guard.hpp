// The CPU library's translator aborts the process on some code it cannot translate: such an
// abort is caught and reported as a result, so that the machine ends the run itself.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>

namespace vexo::machine {

inline constexpr auto LIBRARY_ABORTED = static_cast<uc_err>(-1);

// uc_emu_start, or LIBRARY_ABORTED when the library aborted on the way: the engine is then
// unusable (and left as it is, since closing it may abort again).
uc_err guarded_emulation(uc_engine* uc, std::uint64_t begin, std::uint64_t until);

}  // namespace vexo::machine
