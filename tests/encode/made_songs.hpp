// Songs made here with a known beat and bar grid (any meter, a tempo that changes, speech, a
// short sound, an ending of their own), and the measures of how an arrangement lays them over
// the play list: how far its joins and its end lie from a bar line, how far a join moves the
// beat, how the speed changes from one part to the next, whether a join falls inside a word.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "encode/arrange/arrangement.hpp"

namespace vexo::encode::testing {

constexpr int MADE_RATE_HZ = 24'000;

struct MadeSong {
  std::string name;
  std::vector<float> samples;  // at MADE_RATE_HZ
  // Every beat as written, in seconds; empty for a sound with no beat. Bars of beats_per_bar
  // beats start at beats[0].
  std::vector<double> beats;
  int beats_per_bar = 4;
  double sound_end = 0;  // seconds: where the song's own last note has died away
  double seconds() const { return double(samples.size()) / MADE_RATE_HZ; }
  // The bar lines as written, the last one after the last beat included.
  std::vector<double> bar_lines() const;
};

struct Meter {
  int beats_per_bar;
  int eighths_per_beat;  // 3 for a compound meter (6/8: two beats of three eighths)
};

// Bars of kick, hats, a bass held through the bar (chords on the beats after the first in three)
// and a lead note per bar (eight in turn, so a
// bar's pitch says where in its phrase it is), the bar's first beat accented; the tempo goes
// from `bpm` to `bpm_after` over [ramp_from, ramp_to] seconds. `fade_in_s` raises it from
// silence; with `last_hit`, it ends on a loud chord and crash left to ring out; `cut_off`, the
// file ends in the middle of a bar, the music going on.
struct Groove {
  std::string name;
  Meter meter;
  double bpm, seconds;
  double bpm_after = 0, ramp_from = 0, ramp_to = 0;
  double fade_in_s = 0;
  bool last_hit = false;
  bool cut_off = false;
  bool bass = true;  // without, the lead's pitch is read more surely (the bass's harmonics meet it)
  double lead_in_s = 0.3;
};
MadeSong groove(const Groove& g);

// The MIDI pitch of the lead note of bar n, and its frequency.
double lead_hz(std::size_t bar);

// A struck bell, partials dying away over `seconds`.
MadeSong chime(double seconds);

// Sentences by espeak-ng, about `seconds` long; nothing when espeak-ng cannot be run.
std::optional<MadeSong> speech(double seconds, const std::string& voice);

// One place the heard sound leaves the song's order: the song at `before` runs into the song at
// `after`.
struct Join {
  double heard, before, after;
};

// The timeline's pieces, one per time heard.
std::vector<HeardPiece> one_by_one(const std::vector<HeardPiece>& pieces);

// The joins: where one piece does not run on into the next, and where block 2's second
// hearing runs into block 3.
std::vector<Join> joins_of(const std::vector<HeardPiece>& pieces);

// Seconds from `t` to the nearest of `lines`.
double off_lines(const std::vector<double>& lines, double t);

// How far a join moves the beat, in seconds at the beat's local length: the part of a beat by
// which the song's beats after it fall off the grid of those before it.
double beat_shift(const MadeSong& song, const Join& join);

// The largest step in speed between neighbouring pieces, as a fraction.
double largest_speed_step(const std::vector<HeardPiece>& pieces);

// Where the song's sound ends in what is heard: the song time at the end of its last piece.
double song_end_heard(const std::vector<HeardPiece>& pieces);

// The sound's level (RMS) over `from` to `to` seconds of samples at `rate_hz`.
double level(const std::vector<float>& samples, double rate_hz, double from, double to);

// Seconds from `t` to the nearest pause of the song, 0 before its first sound and after its
// last (a pause: a place where its level over 40 ms falls
// under a tenth of its level over the 3 s around).
double off_pause(const MadeSong& song, double t);

}  // namespace vexo::encode::testing
