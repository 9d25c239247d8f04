// What the CPU library keeps of an exception it hands to its interrupt hook: the error code,
// which its interface does not give, and the exception "in flight", which it never clears, so
// that a second fault after one a hook handled would come as a double fault.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <optional>

namespace vexo::machine {

// The error code of the exception the hook is being given; nullopt where it cannot be read.
std::optional<std::uint16_t> library_error_code(uc_engine* uc);
// The exception delivered: none is in flight any more.
void clear_library_exception(uc_engine* uc);

}  // namespace vexo::machine
