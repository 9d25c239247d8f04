// Measures how fast the emulated PC runs a program: emulated instructions per host second and
// emulated time against host time, optionally against a run that executes every idle loop.
#include <chrono>
#include <cstdio>

#include "options.hpp"

using namespace vexo::machine;

namespace {

struct Measurement {
  double host_seconds;
  double emulated_seconds;
  std::uint64_t instructions;
  RunResult result;
};

Measurement measure(const tools::MachineOptions& options, bool skip_idle_loops) {
  Config config = options.config();
  config.auto_key = true;
  config.skip_idle_loops = skip_idle_loops;
  Machine machine(config, std::filesystem::path(options.program));
  const auto start = std::chrono::steady_clock::now();
  RunResult result = machine.run();
  const std::chrono::duration<double> host = std::chrono::steady_clock::now() - start;
  return {host.count(), machine.seconds(machine.now()), machine.instructions(), std::move(result)};
}

void print(const char* label, const Measurement& m) {
  std::printf("%s: %s; %.3f s emulated in %.3f s host; %.1f million instructions/s; %.1fx real time\n", label,
              to_string(m.result.outcome).c_str(), m.emulated_seconds, m.host_seconds,
              double(m.instructions) / m.host_seconds / 1e6, m.emulated_seconds / m.host_seconds);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Benchmark the emulated PC on one program run"};
  tools::MachineOptions options;
  options.add_to(app);
  bool baseline = false;
  app.add_flag("--baseline", baseline, "also run with idle loops executed, and print the speed-up");
  CLI11_PARSE(app, argc, argv);
  try {
    const Measurement fast = measure(options, true);
    print("machine", fast);
    if (baseline) {
      const Measurement slow = measure(options, false);
      print("baseline (idle loops executed)", slow);
      std::printf("speed-up: %.2fx\n", slow.host_seconds / fast.host_seconds);
    }
    return fast.result.outcome == Outcome::Exited ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-machine: %s\n", e.what());
    return 1;
  }
}
