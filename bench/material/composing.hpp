// What the corpus's pieces are written with: a seeded random source that is the same with
// every standard library, keys and scales, chords and tune lines.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace vexo::encode {

// splitmix64: its numbers depend on the seed alone, unlike std::uniform_*_distribution's.
class Dice {
 public:
  explicit Dice(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next();
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
  double unit() { return double(next() >> 11) * 0x1.0p-53; }  // [0, 1)
  double between(double low, double high) { return low + (high - low) * unit(); }
  bool chance(double p) { return unit() < p; }

 private:
  std::uint64_t state_;
};

// What one clip of a kind is made from; clips of a kind differ in all of it.
struct Variation {
  std::uint64_t seed;
  int beats_per_minute;
  int tonic;  // MIDI key of the key's first degree
  bool minor;
  int flavour;  // the kind's own second way of doing it (instruments, texture), 0 or 1
};

// The MIDI key of scale degree `degree` (0 the tonic; negative and past 6 go down or up by
// octaves) of the variation's key.
int scale_key(const Variation& v, int degree);

// The triad (or with `sevenths`, the seventh chord) on a degree, its keys from the root up.
std::vector<int> chord_keys(const Variation& v, int degree, bool sevenths = false);

// The key of `keys` (any octave of each) nearest to `near`, for voice leading.
int nearest_of(const std::vector<int>& keys, int near);

// Four chords' degrees, a progression the variation's seed picks from a kind's table.
using Progression = std::array<int, 4>;

// Whole bars of `beats_per_bar` that last at least `seconds` at the variation's tempo.
int bars_lasting(const Variation& v, double seconds, int beats_per_bar);

// A tune line: steps over the scale from the previous note, mostly small, drawn towards the
// chord's keys on strong beats, within [low, high] in degrees.
class TuneLine {
 public:
  TuneLine(int start_degree, int low, int high) : degree_(start_degree), low_(low), high_(high) {}
  int next(Dice& dice, const Variation& v, int chord_degree, bool strong);

 private:
  int degree_;
  int low_;
  int high_;
};

}  // namespace vexo::encode
