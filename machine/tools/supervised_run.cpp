// The watcher of a child process: it polls the child's state and resident set, and stops it
// at the wall-clock limit or the memory cap.
#include "supervised_run.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <thread>

namespace vexo::machine::tools {
namespace {

// How often the watcher looks, and how long past the wall limit it waits for the child to
// stop by itself (it checks the same limit) before it stops it.
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(10);
constexpr double GRACE_SECONDS = 2.0;

std::size_t resident_bytes_of(pid_t pid) {
  std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
  std::size_t total_pages = 0, resident_pages = 0;
  if (!(statm >> total_pages >> resident_pages)) return 0;
  return resident_pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

std::string run_name(const Watch& watch, const Progress& progress) {
  char text[64];
  std::snprintf(text, sizeof text, " at emulated time %.3f s", progress.emulated_seconds.load());
  return "running " + watch.guest + text;
}

int stop(pid_t pid, const Watch& watch, const Progress& progress, const std::string& reason) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  std::cerr << "stopped: " << reason << " " << run_name(watch, progress) << "\n";
  return watch.stopped_status;
}

int watch_child(pid_t pid, const Watch& watch, const Progress& progress) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      std::cerr << "vexo-machine: the emulated CPU crashed (" << strsignal(WTERMSIG(status)) << ") "
                << run_name(watch, progress) << "\n";
      return watch.failed_status;
    }
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    if (watch.wall_limit_seconds > 0 && wall.count() > watch.wall_limit_seconds + GRACE_SECONDS) {
      char reason[96];
      std::snprintf(reason, sizeof reason, "wall-clock limit of %g s reached (the CPU did not stop)",
                    watch.wall_limit_seconds);
      return stop(pid, watch, progress, reason);
    }
    if (resident_bytes_of(pid) > watch.max_resident_bytes)
      return stop(pid, watch, progress,
                  "resident memory above " + std::to_string(watch.max_resident_bytes >> 20) + " MB");
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
}

}  // namespace

int run_supervised(const Watch& watch, const std::function<int(Progress&)>& job) {
  void* shared = mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) throw std::runtime_error(std::string("cannot share memory: ") + std::strerror(errno));
  auto* progress = new (shared) Progress;
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("cannot start the run: ") + std::strerror(errno));
  if (pid == 0) {
    int status = watch.failed_status;
    try {
      status = job(*progress);
    } catch (...) {
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    _exit(status);
  }

  const int status = watch_child(pid, watch, *progress);
  munmap(shared, sizeof(Progress));
  return status;
}

}  // namespace vexo::machine::tools
