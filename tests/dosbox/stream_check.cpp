// Checks a capture of the browser's DOSBox against the played recording, change by change:
// prints how many of the recording's changes of the speaker line it carries in order, how long
// it took to play them, its stalls and its timing's waver, and the signal-to-noise ratio of the
// speaker model with the changes where the capture has them; fails when a figure misses its goal.
// A capture of part of the play (--part) is measured against the stretch of the recording it
// spans.
#include <cmath>
#include <cstdio>
#include <limits>

#include "sound_check_command.hpp"
#include "stream_fit.hpp"

using namespace vexo::dosbox;

int main(int argc, char** argv) {
  CLI::App app{"Compare a capture of the browser's DOSBox with the played recording, change by change",
               "dosbox-stream-check"};
  SoundCheck check;
  check.min_snr_db = 10;
  check.length_tolerance = 0.02;
  double min_matched = 0.99, max_jitter_us = 1e9;
  int max_stalls = std::numeric_limits<int>::max();
  bool part = false;
  add_sound_check_options(app, check, "lowest acceptable SNR in dB, with the capture's timing");
  app.add_option("--min-matched", min_matched, "lowest share of the recording's changes found in order")
      ->capture_default_str();
  app.add_option("--max-stalls", max_stalls, "most stalls of a millisecond or more allowed");
  app.add_option("--max-jitter", max_jitter_us, "largest timing waver allowed, in us RMS");
  app.add_flag("--part", part, "the capture holds part of the play only");
  return run_sound_check(app, argc, argv, check, [&](const PlayedRecording& recording, const Capture& capture) {
    const StreamFit fit = fit_stream(capture.mono, capture.rate, recording);
    const std::size_t expected = part ? fit.spanned_changes : fit.expected_changes;
    const double matched = static_cast<double>(fit.matched_changes) / expected;
    const double length_error = fit.played_seconds / fit.expected_seconds - 1;
    std::printf("changes: %zu of %zu found in order (%.3f %%, goal %.1f %%), %zu extra\n", fit.matched_changes,
                expected, 100 * matched, 100 * min_matched, fit.extra_changes);
    std::printf("played from %.3f s for %.3f s, expected %.3f s (%+.2f %%, limit %.1f %%)\n", fit.start_seconds,
                fit.played_seconds, fit.expected_seconds, 100 * length_error, 100 * check.length_tolerance);
    std::printf("%d stalls of a millisecond or more, %.3f s in all; timing wavers by %.1f us RMS\n", fit.stalls,
                fit.stalled_seconds, fit.jitter_us);
    if (max_stalls != std::numeric_limits<int>::max()) std::printf("stalls allowed: %d\n", max_stalls);
    if (max_jitter_us < 1e9) std::printf("waver allowed: %.1f us RMS\n", max_jitter_us);
    std::printf("SNR %.1f dB with the capture's timing (goal %.1f dB)\n", fit.snr_db, check.min_snr_db);
    const bool ok = matched >= min_matched && std::abs(length_error) <= check.length_tolerance &&
                    fit.snr_db >= check.min_snr_db && fit.stalls <= max_stalls && fit.jitter_us <= max_jitter_us;
    std::printf("%s\n", ok ? "sound carries the recording" : "sound does not carry the recording");
    return ok;
  });
}
