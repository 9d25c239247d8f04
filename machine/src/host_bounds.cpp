// What a run may take of the host: the wall clock since the machine was built, and the
// resident set as the kernel counts it.
#include "host_bounds.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace vexo::machine {

std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t total_pages = 0, resident_pages = 0;
  if (!(statm >> total_pages >> resident_pages)) return 0;
  return resident_pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

HostBounds::HostBounds(double wall_limit_seconds, std::size_t max_resident_bytes)
    : wall_limit_seconds_(wall_limit_seconds), max_resident_bytes_(max_resident_bytes) {}

std::string HostBounds::exceeded() const {
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start_;
  if (wall_limit_seconds_ > 0 && wall.count() > wall_limit_seconds_) {
    char text[64];
    std::snprintf(text, sizeof text, "wall-clock limit of %g s reached", wall_limit_seconds_);
    return text;
  }
  const std::size_t resident = max_resident_bytes_ > 0 ? resident_bytes() : 0;
  if (resident > max_resident_bytes_)
    return "resident memory above " + std::to_string(max_resident_bytes_ >> 20) + " MB (" +
           std::to_string(resident >> 20) + " MB)";
  return "";
}

}  // namespace vexo::machine
