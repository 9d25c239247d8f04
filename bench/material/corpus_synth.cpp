// Synthesised music for the corpus. Each clip is the same every time: its randomness comes
// from the variation's seed alone, its noise from Dice or a shift register.
#include "material/corpus_synth.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <vector>

namespace vexo::encode {
namespace {

constexpr double TWO_PI = 2.0 * std::numbers::pi;

double key_hz(double key) { return 440.0 * std::pow(2.0, (key - 69.0) / 12.0); }

// The key of `degree` moved into [low, low + 12).
int key_from(const Variation& v, int degree, int low) {
  const int key = scale_key(v, degree);
  return low + ((key - low) % 12 + 12) % 12;
}

// A naive sawtooth, -1..1, with its step smoothed (polyBLEP) so that the lead does not alias
// far more than an analogue one would.
double saw(double phase, double step) {
  double v = 2.0 * phase - 1.0;
  if (phase < step) {
    const double x = phase / step;
    v -= x + x - x * x - 1.0;
  } else if (phase > 1.0 - step) {
    const double x = (phase - 1.0) / step;
    v -= x * x + x + x + 1.0;
  }
  return v;
}

MonoSound normalised(std::vector<double> mix, int rate_hz) {
  double peak = 1e-9;
  for (const double x : mix) peak = std::max(peak, std::abs(x));
  MonoSound sound;
  sound.rate_hz = rate_hz;
  sound.samples.resize(mix.size());
  for (std::size_t i = 0; i < mix.size(); ++i) sound.samples[i] = static_cast<float>(0.89 * mix[i] / peak);
  return sound;
}

}  // namespace

MonoSound electronic_sound(const Variation& v, double seconds, int rate_hz) {
  Dice dice(v.seed);
  constexpr std::array<Progression, 4> PROGRESSIONS = {{{0, 5, 2, 6}, {0, 3, 5, 4}, {0, 6, 5, 6}, {0, 0, 5, 3}}};
  const Progression progression = PROGRESSIONS[std::size_t(dice.below(4))];
  const double beat = 60.0 / v.beats_per_minute, step_s = beat / 4;
  const int bars = bars_lasting(v, seconds, 4);
  // The lead's keys, one a sixteenth step: an arpeggio on the first line-up, a tune on the second.
  TuneLine tune(14, 10, 19);
  std::vector<int> lead(std::size_t(bars * 16));
  for (std::size_t i = 0; i < lead.size(); ++i) {
    const int degree = progression[(i / 16) % 4];
    const std::vector<int> chord = chord_keys(v, degree);
    lead[i] = v.flavour ? tune.next(dice, v, degree, i % 4 == 0)
                        : key_from(v, degree, v.tonic + 12) + (chord[i % 3] - chord[0]) + 12 * ((i / 3) % 2);
    if (v.flavour && i % 2 == 1 && dice.chance(0.4)) lead[i] = lead[i - 1];
  }
  const auto n = static_cast<std::size_t>(seconds * rate_hz);
  std::vector<double> mix(n);
  double sub_phase = 0, kick_phase = 0, lead_phase = 0, lead_low = 0, previous_white = 0, sub_key = 0;
  std::array<double, 6> pad_phase{};
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate_hz;
    const auto step = static_cast<std::size_t>(t / step_s);
    const double in_step = t - double(step) * step_s;
    const double in_beat = std::fmod(t, beat);
    const int degree = progression[(step / 16) % 4];
    // Kick on every beat, the rest ducked under it.
    const double kick_hz = 45.0 + 110.0 * std::exp(-in_beat / 0.025);
    kick_phase += kick_hz / rate_hz;
    const double kick = std::sin(TWO_PI * kick_phase) * std::exp(-in_beat / 0.22);
    const double duck = 1.0 - 0.7 * std::exp(-in_beat / 0.12);
    // Sub-bass: on the offbeat eighths (first line-up) or held and gliding (second).
    const double target = key_from(v, degree, 28);  // E1 .. D#2: 41 to 78 Hz
    if (sub_key == 0 || !v.flavour) sub_key = target;
    sub_key += (target - sub_key) * 25.0 / rate_hz;
    sub_phase += key_hz(sub_key) / rate_hz;
    const double in_eighth = std::fmod(t, beat / 2);
    const double sub_level =
        v.flavour ? 1.0 : ((step / 2) % 2 == 1 ? std::min(1.0, in_eighth / 0.005) * std::exp(-in_eighth / 0.4) : 0.0);
    const double sub = std::sin(TWO_PI * sub_phase) * sub_level;
    // Hats on the offbeat eighths (or every sixteenth), claps on two and four.
    const double white = 2.0 * dice.unit() - 1.0;
    const double bright = white - previous_white;
    previous_white = white;
    const bool hat_step = v.flavour ? true : (step % 4 == 2);
    const double hat = hat_step ? bright * std::exp(-in_step / 0.025) : 0.0;
    const bool clap_beat = (step / 4) % 2 == 1 && step % 4 == 0;
    const double clap = clap_beat ? white * std::exp(-in_step / 0.06) : 0.0;
    // The lead: a saw through a low-pass that opens at each note.
    const double lead_hz = key_hz(lead[std::min(step, lead.size() - 1)]);
    lead_phase = std::fmod(lead_phase + lead_hz / rate_hz, 1.0);
    const double cutoff_hz = 600.0 + 5000.0 * std::exp(-in_step / 0.06);
    lead_low += (1.0 - std::exp(-TWO_PI * cutoff_hz / rate_hz)) * (saw(lead_phase, lead_hz / rate_hz) - lead_low);
    // A pad of the chord, two detuned saws a key, dark.
    double pad = 0;
    for (std::size_t k = 0; k < pad_phase.size(); ++k) {
      const double hz = key_hz(key_from(v, degree + 2 * int(k / 2), 52)) * (k % 2 ? 1.004 : 0.996);
      pad_phase[k] = std::fmod(pad_phase[k] + hz / rate_hz, 1.0);
      pad += saw(pad_phase[k], hz / rate_hz);
    }
    mix[i] = 0.9 * kick + duck * (0.8 * sub + 0.05 * pad) + 0.12 * hat + 0.25 * clap + 0.22 * lead_low;
  }
  return normalised(std::move(mix), rate_hz);
}

MonoSound chiptune_sound(const Variation& v, double seconds, int rate_hz) {
  Dice dice(v.seed);
  constexpr std::array<Progression, 4> PROGRESSIONS = {{{0, 5, 3, 4}, {0, 3, 4, 4}, {5, 3, 0, 4}, {0, 4, 5, 3}}};
  const Progression progression = PROGRESSIONS[std::size_t(dice.below(4))];
  constexpr double FRAME_HZ = 60.0;
  const double beat = 60.0 / v.beats_per_minute, step_s = beat / 4;
  const int bars = bars_lasting(v, seconds, 4);
  // The lead's keys, one per sixteenth; 0 for a rest, -1 to hold the note before.
  TuneLine tune(14, 9, 18);
  std::vector<int> lead(std::size_t(bars * 16));
  for (std::size_t i = 0; i < lead.size(); ++i) {
    const int degree = progression[(i / 16) % 4];
    if (i % 2 == 1 && dice.chance(0.5)) {
      lead[i] = -1;
    } else {
      lead[i] = dice.chance(0.08) ? 0 : tune.next(dice, v, degree, i % 4 == 0);
    }
  }
  const double duty = v.flavour ? 0.125 : 0.25;
  const auto n = static_cast<std::size_t>(seconds * rate_hz);
  std::vector<double> mix(n);
  std::array<std::vector<int>, 4> chords;
  for (std::size_t c = 0; c < chords.size(); ++c) chords[c] = chord_keys(v, progression[c]);
  double lead_phase = 0, arp_phase = 0, bass_phase = 0, lead_started = 0;
  int lead_key = 0;
  std::size_t lead_step = lead.size();
  std::uint16_t shift = 1;  // the noise channel's 15-bit register
  double noise_clock = 0, noise_out = 1;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate_hz;
    const auto step = std::min(static_cast<std::size_t>(t / step_s), lead.size() - 1);
    const double in_step = t - double(step) * step_s;
    const auto frame = static_cast<long>(t * FRAME_HZ);
    const int degree = progression[(step / 16) % 4];
    const std::vector<int>& chord = chords[(step / 16) % 4];
    if (step != lead_step) {
      lead_step = step;
      if (lead[step] >= 0) lead_key = lead[step];
      if (lead[step] > 0) lead_started = t;
    }
    // The lead: volume falling from 15 to 9 in sixteenths of a frame, vibrato after a while.
    double lead_out = 0;
    if (lead_key > 0) {
      const double held = t - lead_started;
      const double vibrato = held > 0.25 ? 0.15 * std::sin(TWO_PI * 6.0 * double(frame) / FRAME_HZ) : 0.0;
      lead_phase = std::fmod(lead_phase + key_hz(lead_key + 12 + vibrato) / rate_hz, 1.0);
      const int volume = std::max(9, 15 - static_cast<int>(held * FRAME_HZ / 4));
      lead_out = (lead_phase < duty ? 1.0 : -1.0) * volume / 15.0;
    }
    // The arpeggio: the chord's keys in turn, one a frame, on a half-duty pulse.
    const int arp_key = chord[std::size_t(frame % 3)] + 12 * v.flavour;
    arp_phase = std::fmod(arp_phase + key_hz(arp_key) / rate_hz, 1.0);
    const double arp = (arp_phase < 0.5 ? 1.0 : -1.0) * 0.5;
    // The bass: a 32-step triangle, root and octave in eighths.
    const int bass_key = key_from(v, degree, 33) + ((step / 2) % 2 ? 12 : 0);
    bass_phase = std::fmod(bass_phase + key_hz(bass_key) / rate_hz, 1.0);
    const int level = static_cast<int>(bass_phase * 32);
    const double bass = (level < 16 ? level : 31 - level) / 7.5 - 1.0;
    // Noise drums: a low, long burst on beats one and three, a bright short one on two and
    // four, a tick on every eighth.
    const std::size_t in_bar = step % 16;
    double noise_hz = 0, noise_volume = 0;
    if (in_bar == 0 || in_bar == 8) {
      noise_hz = 4000, noise_volume = std::max(0.0, 1.0 - in_step / 0.09);
    } else if (in_bar == 4 || in_bar == 12) {
      noise_hz = 16000, noise_volume = std::max(0.0, 0.9 - in_step / 0.12);
    } else if (in_bar % 2 == 0) {
      noise_hz = 40000, noise_volume = std::max(0.0, 0.4 - in_step / 0.05);
    }
    noise_clock += noise_hz / rate_hz;
    while (noise_clock >= 1.0) {
      noise_clock -= 1.0;
      const auto bit = static_cast<std::uint16_t>((shift ^ (shift >> 1)) & 1);
      shift = static_cast<std::uint16_t>((shift >> 1) | (bit << 14));
      noise_out = (shift & 1) ? 1.0 : -1.0;
    }
    const double noise = noise_out * std::floor(noise_volume * 15.0) / 15.0;
    mix[i] = 0.3 * lead_out + 0.18 * arp + 0.3 * bass + 0.2 * noise;
  }
  return normalised(std::move(mix), rate_hz);
}

}  // namespace vexo::encode
