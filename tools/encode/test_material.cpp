#include "test_material.hpp"

#include <stdlib.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <string>

namespace vexo::encode {
namespace {

constexpr double BEAT_S = 0.5;
constexpr int BEATS_PER_CHORD = 4;
constexpr double SECTION_S = 16.0;
constexpr double QUIET_SECTION_GAIN = 0.25;

// Semitones from A4 (440 Hz) of each chord's notes: C, Am, F, G.
constexpr std::array<std::array<int, 3>, 4> CHORDS = {{{-21, -17, -14}, {-24, -21, -17}, {-16, -12, -9}, {-14, -10, -7}}};
// Melody steps over a pentatonic scale, one per half beat.
constexpr std::array<int, 16> MELODY = {3, 7, 10, 12, 10, 7, 5, 3, 0, 3, 5, 7, 12, 15, 12, 10};

double note_hz(int semitones) { return 440.0 * std::pow(2.0, semitones / 12.0); }

// A tone of `harmonics` partials falling off as 1/h^tilt.
double partials(double hz, double t, int harmonics, double tilt) {
  double v = 0;
  for (int h = 1; h <= harmonics; ++h) v += std::sin(2.0 * std::numbers::pi * hz * h * t) / std::pow(h, tilt);
  return v;
}

}  // namespace

MonoSound synthetic_music(double seconds, int rate_hz) {
  MonoSound sound;
  sound.rate_hz = rate_hz;
  const auto n = static_cast<std::size_t>(seconds * rate_hz);
  sound.samples.resize(n);
  std::mt19937 noise_source(7);
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  double previous_noise = 0;
  double peak = 0;
  std::vector<double> mix(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate_hz;
    const auto beat = static_cast<long>(t / BEAT_S);
    const double in_beat = t - double(beat) * BEAT_S;
    const double in_half = std::fmod(t, BEAT_S / 2);
    const auto& chord = CHORDS[static_cast<std::size_t>(beat / BEATS_PER_CHORD) % CHORDS.size()];
    const bool loud = static_cast<long>(t / SECTION_S) % 2 == 1;

    double v = 0;
    for (int note : chord) v += 0.12 * partials(note_hz(note), t, 6, 1.0) * std::min(1.0, in_beat / 0.05);
    const int step = MELODY[static_cast<std::size_t>(t / (BEAT_S / 2)) % MELODY.size()];
    const double vibrato = 1.0 + 0.004 * std::sin(2.0 * std::numbers::pi * 5.0 * t);
    v += 0.3 * partials(note_hz(step) * vibrato, t, 5, 1.5) * std::exp(-in_half / 0.2) * std::min(1.0, in_half / 0.01);

    if (loud) {
      v += 0.35 * partials(note_hz(chord[0] - 12), t, 4, 1.2) * std::exp(-in_beat / 0.3);
      // Kick on every beat: a sine falling from 120 to 50 Hz.
      const double kick_hz = 50.0 + 70.0 * std::exp(-in_beat / 0.03);
      v += 0.5 * std::sin(2.0 * std::numbers::pi * kick_hz * in_beat) * std::exp(-in_beat / 0.15);
      // Hi-hat on every half beat: differenced (bright) noise with a short decay.
      const double white = noise(noise_source);
      v += 0.15 * (white - previous_noise) * std::exp(-in_half / 0.03);
      previous_noise = white;
      // Snare on the off beats: noise and a 180 Hz body.
      if (beat % 2 == 1) {
        v += (0.25 * white + 0.2 * std::sin(2.0 * std::numbers::pi * 180.0 * in_beat)) * std::exp(-in_beat / 0.1);
      }
    } else {
      v *= QUIET_SECTION_GAIN;
    }
    mix[i] = v;
    peak = std::max(peak, std::abs(v));
  }
  for (std::size_t i = 0; i < n; ++i) sound.samples[i] = static_cast<float>(0.9 * mix[i] / peak);
  return sound;
}

std::optional<MonoSound> spoken_sentences() {
  std::string folder = (std::filesystem::temp_directory_path() / "vexo-speech-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return std::nullopt;
  const std::filesystem::path wav = std::filesystem::path(folder) / "speech.wav";
  const std::string command =
      "espeak-ng -s 150 -w '" + wav.string() +
      "' 'The picture stays on the screen while the music plays. Every tick of the timer moves one bit to "
      "the speaker. Quiet passages are lifted, loud ones are held back, and silence is silent. "
      "How well can a single bit carry a voice?' >/dev/null 2>&1";
  std::optional<MonoSound> speech;
  if (std::system(command.c_str()) == 0) {
    try {
      speech = read_mono(wav);
    } catch (const std::exception&) {
      speech.reset();
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return speech;
}

}  // namespace vexo::encode
