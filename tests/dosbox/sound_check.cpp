// Checks DOSBox's sound capture of one run against the speaker model of the played recording:
// prints where the recording starts, how long it played and the signal-to-noise ratio, and
// fails when the ratio or the length misses its goal.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>

#include "capture_file.hpp"
#include "sound_fit.hpp"

using namespace vexo::dosbox;

int main(int argc, char** argv) {
  CLI::App app{"Compare a DOSBox sound capture with the played recording"};
  std::string block_dir, capture_file;
  double min_snr_db = 20, length_tolerance = 0.002;
  app.add_option("--blocks", block_dir, "folder with block1.bin .. block5.bin")
      ->required()
      ->check(CLI::ExistingDirectory);
  app.add_option("--min-snr", min_snr_db, "lowest acceptable SNR in dB")->capture_default_str();
  app.add_option("--length-tolerance", length_tolerance, "allowed relative error of the played length")
      ->capture_default_str();
  app.add_option("capture", capture_file, "DOSBox wave capture")->required()->check(CLI::ExistingFile);
  CLI11_PARSE(app, argc, argv);

  try {
    const PlayedRecording recording = load_played_recording(block_dir);
    const Capture capture = read_capture(capture_file);
    const SoundFit fit = fit_capture(capture.mono, capture.rate, recording);
    const double expected = recording.levels.size() * TICK_SECONDS;
    const double length_error = fit.played_seconds / expected - 1;
    std::printf("start %.4f s into the capture, timer at %.3f Hz\n", fit.start_seconds, fit.tick_hz);
    std::printf("played %.3f s, expected %.3f s (%+.3f %%, limit %.1f %%)\n", fit.played_seconds, expected,
                100 * length_error, 100 * length_tolerance);
    std::printf("SNR %.1f dB (goal %.1f dB), worst second %.1f dB at %.1f s\n", fit.snr_db, min_snr_db,
                fit.worst_chunk_snr_db, fit.worst_chunk_seconds);
    const bool ok = fit.snr_db >= min_snr_db && std::abs(length_error) <= length_tolerance;
    std::printf("%s\n", ok ? "sound matches" : "sound does not match");
    return ok ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
