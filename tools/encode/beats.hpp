// Finding the beat and the bars of a song: an onset envelope, the beat period and phase that
// best fit it, and which beat of each bar is the one. Plain arithmetic and lib/math's portable
// functions only, so the native tools and the page find the same beats.
#pragma once

#include <vector>

namespace vexo::encode {

struct BeatGrid {
  double first_downbeat = 0;  // seconds, the first bar line at or after 0
  double beat_seconds = 0.5;
  int beats_per_bar = 4;
  double music_start = 0;  // seconds: where the sound first rises above its quiet floor
  double music_end = 0;    // and where it last falls below it

  double bar_seconds() const { return beat_seconds * beats_per_bar; }
  // The bar lines from `from` to `to` seconds, in order.
  std::vector<double> bar_lines(double from, double to) const;
};

// A steady beat is assumed: one period for the whole song, which a song from a sequencer or a
// band playing to a click has. The search covers 60 to 200 beats a minute.
BeatGrid find_beats(const std::vector<float>& samples, double rate_hz);

}  // namespace vexo::encode
