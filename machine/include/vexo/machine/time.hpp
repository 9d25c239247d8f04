// Emulated time: the timer's input clock and the cycle count every event is placed on.
#pragma once

#include <cstdint>

namespace vexo::machine {

// The 8253/8254 input clock of the PC.
inline constexpr std::uint64_t TIMER_HZ = 1'193'182;

// Emulated time in CPU cycles. Every instruction takes one cycle and one timer clock lasts a
// whole number of cycles (Config::cycles_per_clock), so time is exact integer arithmetic and a
// run is the same on every host.
using Cycle = std::uint64_t;

}  // namespace vexo::machine
