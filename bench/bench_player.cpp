// The speaker player's timing on the emulated PC: instructions per timer tick in the handler,
// ticks that only acknowledge at each hand-off between blocks, and the speed of the run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>

#include "vexo/machine/machine.hpp"

namespace vm = vexo::machine;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench-player VEXO.EXE FOLDER-WITH-SCREEN-IMAGES\n");
    return 2;
  }
  vm::Config config;
  config.directory = argv[2];
  config.auto_key = true;
  vm::Machine machine(config, std::filesystem::path(argv[1]));
  const auto start = std::chrono::steady_clock::now();
  const auto result = machine.run();
  const std::chrono::duration<double> host = std::chrono::steady_clock::now() - start;
  if (result.outcome != vm::Outcome::Exited) {
    std::fprintf(stderr, "the run did not end normally: %s\n", result.message.c_str());
    return 1;
  }

  // The player's ticks: from the first that played a sample to the last.
  const auto& irqs = machine.irq0_log();
  const auto first = std::find_if(irqs.begin(), irqs.end(), [](auto& d) { return d.wrote_port61; });
  const auto last = std::find_if(irqs.rbegin(), irqs.rend(), [](auto& d) { return d.wrote_port61; }).base();
  if (first == irqs.end()) {
    std::fprintf(stderr, "no tick played a sample\n");
    return 1;
  }
  const auto ticks = static_cast<std::size_t>(last - first);
  const auto instructions =
      std::accumulate(first, last, std::uint64_t{0}, [](auto sum, auto& d) { return sum + d.handler_instructions; });
  const auto longest =
      std::max_element(first, last, [](auto& a, auto& b) { return a.handler_instructions < b.handler_instructions; });
  const auto ack_only = std::count_if(first, last, [](auto& d) { return !d.wrote_port61; });

  const double emulated = machine.seconds(machine.now());
  std::printf(
      "tick handler: %zu ticks, %.2f instructions per tick on average (goal <= 16), %llu at most (goal <= 40), IRET "
      "included\n",
      ticks, static_cast<double>(instructions) / static_cast<double>(ticks),
      static_cast<unsigned long long>(longest->handler_instructions));
  std::printf(
      "hand-offs: %ld ticks that only acknowledged between the first and the last sample (goal 0 at every hand-off)\n",
      static_cast<long>(ack_only));
  std::printf("machine: %.1f s of emulated time in %.2f s, %.1f x real time (goal: the playback in at most 10 s)\n",
              emulated, host.count(), emulated / host.count());
  return 0;
}
