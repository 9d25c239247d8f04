// Finding the beat and the bars of a song: an onset envelope, the beat period and phase that
// best fit it, a tempo map where the beat drifts or changes, the meter and its downbeat from the
// accents, and, for a sound with no steady beat, its pauses. Plain arithmetic and lib/math's
// portable functions only, so the native tools and the page find the same beats.
#pragma once

#include <vector>

namespace vexo::encode {

struct BeatGrid {
  // Every beat, in seconds and in order, the first bar's first beat at `downbeat`; empty when
  // the sound has no steady beat. Before the first and after the last the beat runs on at the
  // period it had there.
  std::vector<double> beats;
  std::size_t downbeat = 0;
  int beats_per_bar = 4;
  bool compound = false;      // each beat holds three pulses (6/8): the bar is two beats
  double beat_seconds = 0.5;  // the beat's median period
  bool steady_tempo = true;   // one period fits every beat
  double music_start = 0;     // seconds: where the sound first rises above its quiet floor
  double music_end = 0;       // and where it last falls below it
  // With no beat: the middles of the pauses, where the sound falls well under its running level.
  std::vector<double> pauses;

  bool has_beat() const { return !beats.empty(); }
  double bar_seconds() const { return beat_seconds * beats_per_bar; }
  // The beat number n (negative before the first, past the last after it), in seconds.
  double beat_at(double n) const;
  // The bar lines from `from` to `to` seconds, in order.
  std::vector<double> bar_lines(double from, double to) const;
  // The beats per minute at `seconds` into the song.
  double bpm_at(double seconds) const;
};

// The search covers 60 to 200 beats a minute; the tempo may drift or change by a fifth or so
// within a song.
BeatGrid find_beats(const std::vector<float>& samples, double rate_hz);

}  // namespace vexo::encode
