// Keys, chords and tune lines for the corpus's pieces.
#include "material/composing.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vexo::encode {
namespace {

// Chords and tune lines count in scale degrees, and scale_key turns a degree into a MIDI key
// through these semitone tables. Between calls, state lives in the Dice and in a TuneLine's last
// degree. The order of calls therefore decides the notes.
constexpr std::array<int, 7> MAJOR = {0, 2, 4, 5, 7, 9, 11};
constexpr std::array<int, 7> MINOR = {0, 2, 3, 5, 7, 8, 10};

// Rounds down where plain division rounds towards zero: -1 over 7 gives -1, so degree -1 becomes
// step 6 of the octave below and the step index stays within 0 to 6.
int floor_div(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

std::uint64_t Dice::next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

int scale_key(const Variation& v, int degree) {
  const int octave = floor_div(degree, 7);
  const auto step = static_cast<std::size_t>(degree - 7 * octave);
  return v.tonic + 12 * octave + (v.minor ? MINOR : MAJOR)[step];
}

std::vector<int> chord_keys(const Variation& v, int degree, bool sevenths) {
  std::vector<int> keys = {scale_key(v, degree), scale_key(v, degree + 2), scale_key(v, degree + 4)};
  if (sevenths) keys.push_back(scale_key(v, degree + 6));
  return keys;
}

int nearest_of(const std::vector<int>& keys, int near) {
  // `keys` must not be empty. On a tie the strict comparison keeps the earlier key, and of one
  // key's octaves the lower.
  int best = keys[0], best_distance = 1000;
  for (const int key : keys) {
    const int pitch_class = ((key % 12) + 12) % 12;
    for (int octave = -1; octave <= 10; ++octave) {
      const int candidate = 12 * octave + pitch_class;
      if (std::abs(candidate - near) < best_distance) {
        best = candidate;
        best_distance = std::abs(candidate - near);
      }
    }
  }
  return best;
}

int bars_lasting(const Variation& v, double seconds, int beats_per_bar) {
  const double bar_seconds = 60.0 * beats_per_bar / v.beats_per_minute;
  return static_cast<int>(std::ceil(seconds / bar_seconds));
}

int TuneLine::next(Dice& dice, const Variation& v, int chord_degree, bool strong) {
  constexpr std::array<int, 8> STEPS = {-2, -1, -1, 0, 1, 1, 2, 3};
  int degree = degree_ + STEPS[std::size_t(dice.below(int(STEPS.size())))];
  if (strong) {
    // To the nearest of the chord's degrees.
    int best = degree, best_distance = 100;
    // Seven neighbouring degrees hold each scale step once, so a chord degree is always found; a
    // tie goes to the lower.
    for (int d = degree - 3; d <= degree + 3; ++d) {
      const int in_chord = ((d - chord_degree) % 7 + 7) % 7;
      if ((in_chord == 0 || in_chord == 2 || in_chord == 4) && std::abs(d - degree) < best_distance) {
        best = d;
        best_distance = std::abs(d - degree);
      }
    }
    degree = best;
  }
  // Mirrored at the bounds after the snap, so the range wins over the chord: with low 10, degree 9
  // becomes 11.
  if (degree < low_) degree = low_ + (low_ - degree);
  if (degree > high_) degree = high_ - (degree - high_);
  degree_ = std::clamp(degree, low_, high_);
  return scale_key(v, degree_);
}

}  // namespace vexo::encode
