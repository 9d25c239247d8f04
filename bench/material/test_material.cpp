// Synthetic tones, speech and music for the encoder's tests and benchmark.
#include "material/test_material.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <tuple>

#include "material/midi.hpp"
#include "support/shell_quoted.hpp"
#include "support/temp_folder.hpp"

namespace vexo::encode {
namespace {

constexpr double BEAT_S = 0.5;
constexpr int BEATS_PER_CHORD = 4;
constexpr double SECTION_S = 16.0;
constexpr double QUIET_SECTION_GAIN = 0.25;

// Semitones from A4 (440 Hz) of each chord's notes: C, Am, F, G.
constexpr std::array<std::array<int, 3>, 4> CHORDS = {
    {{-21, -17, -14}, {-24, -21, -17}, {-16, -12, -9}, {-14, -10, -7}}};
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

namespace {

constexpr const char* SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// Chords held on `pad` and broken on `keys`, a walking bass: 8 bars of 4 beats. Keys are MIDI
// note numbers of each bar's chord root.
Piece tuning_piece() {
  constexpr int beat = MIDI_TICKS_PER_BEAT;
  constexpr std::array<int, 8> roots = {57, 53, 60, 55, 57, 53, 55, 52};  // Am F C G Am F G E
  Piece p{100, {{0, 0}, {1, 48}, {2, 32}}, {}, {}};                       // piano, strings, acoustic bass
  for (int bar = 0; bar < int(roots.size()); ++bar) {
    const int root = roots[std::size_t(bar)];
    const int third = (bar % 4 == 0 || bar == 4 || bar == 7) ? 3 : 4;
    const int t = bar * 4 * beat;
    for (int k : {0, third, 7}) p.notes.push_back({t, 4 * beat, 1, root + k, 60});
    for (int i = 0; i < 8; ++i)
      p.notes.push_back(
          {t + i * beat / 2, beat / 2, 0, root + 12 + std::array{0, third, 7, 12}[std::size_t(i % 4)], 80});
    for (int i = 0; i < 4; ++i)
      p.notes.push_back({t + i * beat, beat, 2, root - 24 + std::array{0, 7, 12, 7}[std::size_t(i)], 90});
  }
  return p;
}

// A rock figure: organ chords, a lead guitar line, picked bass and a drum kit, 8 bars.
Piece held_out_piece() {
  constexpr int beat = MIDI_TICKS_PER_BEAT;
  constexpr std::array<int, 4> roots = {52, 55, 57, 50};  // E G A D
  constexpr std::array<int, 16> lead = {0, 3, 5, 7, 10, 7, 5, 3, 12, 10, 7, 5, 3, 5, 7, 0};
  Piece p{128, {{0, 16}, {1, 29}, {2, 34}}, {}, {}};  // drawbar organ, overdriven guitar, picked bass
  for (int bar = 0; bar < 8; ++bar) {
    const int root = roots[std::size_t(bar % 4)];
    const int t = bar * 4 * beat;
    for (int k : {0, 7, 12}) p.notes.push_back({t, 2 * beat, 0, root + k, 70});
    for (int k : {0, 7, 12}) p.notes.push_back({t + 2 * beat, 2 * beat, 0, root + k, 64});
    for (int i = 0; i < 8; ++i) p.notes.push_back({t + i * beat / 2, beat / 2, 2, root - 12, 96});
    for (int i = 0; i < 4; ++i) {
      p.notes.push_back({t + i * beat, beat, 1, root + 12 + lead[std::size_t((bar * 4 + i) % 16)], 90});
      p.notes.push_back({t + i * beat, beat / 4, DRUM_CHANNEL, i % 2 ? 38 : 36, 110});  // snare, kick
    }
    for (int i = 0; i < 8; ++i) p.notes.push_back({t + i * beat / 2, beat / 4, DRUM_CHANNEL, 42, 70});  // hi-hat
  }
  return p;
}

struct ClipSetScript {
  const char* voice;
  int words_per_minute;
  const char* text;
  Piece piece;
};

ClipSetScript script(ClipSet set) {
  if (set == ClipSet::Tuning) {
    return {"en", 150,
            "The picture stays on the screen while the music plays. Every tick of the timer moves one bit to the "
            "speaker. Quiet passages are lifted, loud ones are held back, and silence is silent.",
            tuning_piece()};
  }
  return {"en-us+f3", 165,
          "Seven small boats sailed past the harbour wall before the storm. A lamp was lit in every window, and "
          "nobody slept until the bells rang at dawn. Would you like another cup of tea?",
          held_out_piece()};
}

// sox is always run with -R, so that its dither is the same every time.
bool run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::optional<MonoSound> read_if_made(const std::filesystem::path& path, bool made) {
  if (!made) return std::nullopt;
  try {
    return read_mono(path);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<Clip> clip_set(ClipSet set, std::vector<std::string>& missing) {
  const vexo::test::TempFolder folder("vexo-clips");
  const std::filesystem::path& dir = folder.path();
  const ClipSetScript s = script(set);
  std::vector<Clip> clips;

  const auto speech = dir / "speech.wav", music = dir / "music.wav", mix = dir / "mix.wav";
  const bool spoke =
      run("espeak-ng -v " + std::string(s.voice) + " -s " + std::to_string(s.words_per_minute) + " -w " +
          vexo::test::shell_quoted(dir / "voice.wav") + " '" + s.text + "'") &&
      run("sox -R " + vexo::test::shell_quoted(dir / "voice.wav") + " -r 44100 " + vexo::test::shell_quoted(speech));
  write_midi(dir / "piece.mid", s.piece);
  const bool played = std::filesystem::exists(SOUNDFONT) &&
                      run("fluidsynth -ni -g 0.6 -r 44100 -F " + vexo::test::shell_quoted(dir / "stereo.wav") + " " +
                          SOUNDFONT + " " + vexo::test::shell_quoted(dir / "piece.mid")) &&
                      run("sox -R " + vexo::test::shell_quoted(dir / "stereo.wav") + " -c 1 " +
                          vexo::test::shell_quoted(music) + " norm -1");
  // Speech over the music 10 dB down, as long as the speech.
  const bool mixed =
      spoke && played &&
      run("sox -R -m " + vexo::test::shell_quoted(speech) + " -v 0.3 " + vexo::test::shell_quoted(music) + " " +
          vexo::test::shell_quoted(mix) + " norm -1 trim 0 " + std::to_string(read_mono(speech).seconds()));
  for (const auto& [name, path, made] :
       {std::tuple{"speech", speech, spoke}, {"music", music, played}, {"mixed", mix, mixed}}) {
    if (auto sound = read_if_made(path, made)) {
      clips.push_back({name, std::move(*sound)});
    } else {
      missing.push_back(name);
    }
  }
  if (set == ClipSet::HeldOut) clips.push_back({"synthetic", synthetic_music(30.0, 44'100)});
  return clips;
}

}  // namespace vexo::encode
