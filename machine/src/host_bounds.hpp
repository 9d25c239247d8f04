// What a run may take of the host: wall-clock time and resident memory.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace vexo::machine {

// This process's resident set in bytes (0 where the system does not tell).
std::size_t resident_bytes();

class HostBounds {
 public:
  // Zero is no bound.
  HostBounds(double wall_limit_seconds, std::size_t max_resident_bytes);
  // Why the run must stop now; empty while it is within both bounds.
  std::string exceeded() const;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  double wall_limit_seconds_;
  std::size_t max_resident_bytes_;
};

}  // namespace vexo::machine
