// Checks DOSBox's sound capture of one run against the speaker model of the played recording:
// prints where the recording starts, how long it played and the signal-to-noise ratio, and
// fails when the ratio or the length misses its goal.
#include <cmath>
#include <cstdio>

#include "sound_check_command.hpp"
#include "sound_fit.hpp"

using namespace vexo::dosbox;

int main(int argc, char** argv) {
  CLI::App app{"Compare a DOSBox sound capture with the played recording", "dosbox-sound-check"};
  SoundCheck check;
  check.min_snr_db = 20;
  check.length_tolerance = 0.002;
  add_sound_check_options(app, check, "lowest acceptable SNR in dB");
  return run_sound_check(app, argc, argv, check, [&](const PlayedRecording& recording, const Capture& capture) {
    const SoundFit fit = fit_capture(capture.mono, capture.rate, recording);
    const double expected = recording.levels.size() * TICK_SECONDS;
    const double length_error = fit.played_seconds / expected - 1;
    std::printf("start %.4f s into the capture, timer at %.3f Hz\n", fit.start_seconds, fit.tick_hz);
    std::printf("played %.3f s, expected %.3f s (%+.3f %%, limit %.1f %%)\n", fit.played_seconds, expected,
                100 * length_error, 100 * check.length_tolerance);
    std::printf("SNR %.1f dB (goal %.1f dB), worst second %.1f dB at %.1f s\n", fit.snr_db, check.min_snr_db,
                fit.worst_chunk_snr_db, fit.worst_chunk_seconds);
    const bool ok = fit.snr_db >= check.min_snr_db && std::abs(length_error) <= check.length_tolerance;
    std::printf("%s\n", ok ? "sound matches" : "sound does not match");
    return ok;
  });
}
