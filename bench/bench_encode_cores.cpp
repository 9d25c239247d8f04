// bench-encode-cores: a whole song through vexo-encode's file layer (reading the WAV, the
// arrangement, the search, the blocks, the preview and vexo.exe written), its wall time on one
// core against several, each fastest of a few runs taken in turn.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "encode/core/parallel.hpp"
#include "encode/files/encode_file.hpp"
#include "material/test_material.hpp"
#include "output/wav_output.hpp"
#include "support/temp_folder.hpp"

using namespace vexo::encode;

// Writes a synthetic song to a temporary folder and encodes that file repeatedly through
// encode_file, on one core and on several in every round. One job is set up in advance and shared
// by all runs, while time_on changes the core limit before each timing. The smallest wall and CPU
// times of each side give the printed speeds and their ratio.
int main(int argc, char** argv) {
  CLI::App app{"Times a whole song through vexo-encode's file layer on one core and on several."};
  double seconds = 209;
  std::size_t cores = 4;
  int runs = 3;
  std::string program = VEXO_PROGRAM;
  app.add_option("--seconds", seconds, "length of the synthetic song")->capture_default_str();
  app.add_option("--cores", cores, "cores to set against one")->capture_default_str();
  app.add_option("--runs", runs, "runs on each side (the fastest counts)")->capture_default_str();
  app.add_option("--program", program, "the vexo.exe written with the recording")->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  try {
    const vexo::test::TempFolder folder("bench-encode-cores");
    const MonoSound song = synthetic_music(seconds, 44'100);
    FileJob job;
    job.input = folder.path() / "song.wav";
    job.output_folder = folder.path() / "out";
    job.program = program;
    // Written before any clock starts, so only reading the file counts towards the times.
    vexo::output::write_wav16(job.input, song.samples, song.rate_hz);

    struct Timing {
      double wall = 1e300, cpu = 1e300;
    };
    // The limit is set before the clocks are read and stays in force until the next call changes
    // it.
    auto time_on = [&](std::size_t n) {
      limit_cores(n);
      const auto start = std::chrono::steady_clock::now();
      const std::clock_t cpu_start = std::clock();
      encode_file(job);
      return Timing{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                    double(std::clock() - cpu_start) / CLOCKS_PER_SEC};
    };
    Timing one, several;
    for (int run = 0; run < runs; ++run) {
      // Both sides run within each round, one core first, so a slow spell of the host is likely to
      // touch both rather than favour one.
      const Timing a = time_on(1), b = time_on(cores);
      // Wall and CPU minima are kept separately and may come from different runs.
      one = {std::min(one.wall, a.wall), std::min(one.cpu, a.cpu)};
      several = {std::min(several.wall, b.wall), std::min(several.cpu, b.cpu)};
    }
    // The ratio compares wall times: 8 s on one core against 2.5 s on several prints 3.20x.
    std::printf(
        "a %.0f s song through vexo-encode (preview and vexo.exe included), fastest of %d:\n"
        "  one core: %.2f s wall, %.2f s CPU, %.0fx real time in CPU time (goal: at least 60x)\n"
        "  %zu cores: %.2f s wall, %.2f s CPU\n"
        "  %zu cores against one in wall time: %.2fx (goal: at least 3.2x)\n",
        seconds, runs, one.wall, one.cpu, seconds / one.cpu, cores, several.wall, several.cpu, cores,
        one.wall / several.wall);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench-encode-cores: %s\n", error.what());
    return 1;
  }
}
