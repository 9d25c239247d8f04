// Running a job in a child process watched from outside, so that a crash inside the CPU
// library, a hang or a memory blow-up ends as an exit code with its reason.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <string>

namespace vexo::machine::tools {

// What the watcher allows the child, and how it names the run in its messages.
struct Watch {
  std::string guest;
  double wall_limit_seconds;       // zero: none
  std::size_t max_resident_bytes;  // the child is killed past it
  int stopped_status;              // the exit status when the watcher stops the child
  int failed_status;               // the exit status when the child dies of a signal
};

// Shared with the child, which keeps it up to date while it runs.
struct Progress {
  std::atomic<double> emulated_seconds{0};
};

// Runs job(progress) in a child process and returns its exit status, or the watcher's own
// after printing why to standard error.
int run_supervised(const Watch& watch, const std::function<int(Progress&)>& job);

}  // namespace vexo::machine::tools
