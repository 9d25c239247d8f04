// Measures how fast the emulated PC runs a program: emulated time against host CPU time (user
// and system, the figure that does not depend on what else the host runs) and wall time,
// optionally against a run that executes every idle loop.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "options.hpp"

using namespace vexo::machine;

namespace {

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Measurement {
  double cpu_seconds;
  double wall_seconds;
  double emulated_seconds;
  std::uint64_t instructions;
  RunResult result;
};

Measurement measure(const tools::MachineOptions& options, bool skip_idle_loops) {
  Config config = options.config();
  config.auto_key = true;
  config.skip_idle_loops = skip_idle_loops;
  config.keep_logs = false;  // counted, as a run of vexo-machine has them
  Machine machine(config, std::filesystem::path(options.program));
  const double cpu_start = cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  RunResult result = machine.run();
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  return {cpu_seconds() - cpu_start, wall.count(), machine.seconds(machine.now()), machine.instructions(),
          std::move(result)};
}

// The best of the repeats: the run is deterministic, so the fastest is the least disturbed.
Measurement best_of(const tools::MachineOptions& options, bool skip_idle_loops, int repeats) {
  std::vector<Measurement> runs;
  for (int i = 0; i < repeats; ++i) runs.push_back(measure(options, skip_idle_loops));
  return *std::min_element(runs.begin(), runs.end(),
                           [](const auto& a, const auto& b) { return a.cpu_seconds < b.cpu_seconds; });
}

void print(const char* label, const Measurement& m) {
  std::printf(
      "%s: %s; %.3f s emulated in %.3f s CPU (user + system), %.3f s wall; %.1f million instructions/s; %.1fx real "
      "time in CPU time\n",
      label, to_string(m.result.outcome).c_str(), m.emulated_seconds, m.cpu_seconds, m.wall_seconds,
      double(m.instructions) / m.cpu_seconds / 1e6, m.emulated_seconds / m.cpu_seconds);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Benchmark the emulated PC on one program run"};
  tools::MachineOptions options;
  options.add_to(app);
  bool baseline = false;
  int repeats = 3;
  app.add_flag("--baseline", baseline, "also run with idle loops executed, and print the speed-up");
  app.add_option("--repeats", repeats, "runs of each kind; the best is printed")->check(CLI::Range(1, 100));
  CLI11_PARSE(app, argc, argv);
  try {
    const Measurement fast = best_of(options, true, repeats);
    print("machine", fast);
    if (baseline) {
      const Measurement slow = best_of(options, false, repeats);
      print("baseline (idle loops executed)", slow);
      std::printf("speed-up: %.2fx\n", slow.cpu_seconds / fast.cpu_seconds);
    }
    return fast.result.outcome == Outcome::Exited ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-machine: %s\n", e.what());
    return 1;
  }
}
