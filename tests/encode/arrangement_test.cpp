// The arrangement of songs of known tempo and length over the play list: the beat found, the
// joins on beats and free of clicks, no gap inside the music, and the timeline that is printed
// matching what is heard.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>

#include "compose/render.hpp"
#include "compose/score.hpp"
#include "encode/arrange/arrangement.hpp"
#include "encode/arrange/beats.hpp"
#include "encode/core/encoder.hpp"
#include "encode/core/sound_preview.hpp"
#include "fixtures.hpp"
#include "made_songs.hpp"
#include "support/shell_quoted.hpp"

namespace vexo::encode {
namespace {

constexpr double LEAD_IN_S = 0.3;
constexpr int RENDER_RATE_HZ = 24'000;
// The lead's notes, one per bar and so in the song's order: a bar's pitch says where it is.
// None is another's octave, which its second harmonic would be taken for.
constexpr std::array<const char*, 8> LEAD = {"c5", "d5", "e5", "f5", "g5", "a5", "b5", "c#5"};
constexpr std::array<double, 8> LEAD_HZ = {523.25, 587.33, 659.26, 698.46, 783.99, 880.0, 987.77, 554.37};

struct Song {
  double bpm;
  double seconds;
  double bar_s() const { return 240 / bpm; }
  double beat_s() const { return 60 / bpm; }
};

// Four beats a bar, a crash on the first of every fourth bar, kick on one and three, snare on
// two and four, and a lead note lasting the whole bar. With `bass`, a square wave held without
// a gap from bar to bar, a note in three, instead of the lead: a join out of step with its
// waveform clicks, where the lead would hide a click among the edges of its own pulses.
std::string score_text(const Song& song, bool bass) {
  const int bars = static_cast<int>((song.seconds - LEAD_IN_S) / song.bar_s());
  std::ostringstream s;
  s << "tempo " << song.bpm << "\nmeter 4/4\nlead-in " << LEAD_IN_S << "\nlength " << song.seconds << "\n"
    << "voice lead tone duty=0.25 gain=0.4\nvoice drums kit gain=0.4\n"
    << "voice bass tone duty=0.5 attack=0.001 release=0.001 gap=0 sustain=1 gain=0.3\nsection all bars=" << bars
    << "\nlead";
  for (int i = 0; i < bars; ++i) s << " | " << (bass ? "r" : LEAD[static_cast<std::size_t>(i % 8)]) << "/1 |";
  if (bass) {
    s << "\nbass";
    for (int i = 0; i < bars; ++i)
      s << " | " << std::array{"a2", "c3", "e3"}[static_cast<std::size_t>(i % 3)] << "/1 |";
  }
  s << "\ndrums";
  for (int i = 0; i < bars; ++i) s << (i % 4 == 0 ? " | x+k/8 h s h h h s h |" : " | k/8 h s h h h s h |");
  s << "\n";
  return s.str();
}

std::vector<float> rendered(const Song& song, bool bass = true) {
  return compose::render_score(compose::parse_score(score_text(song, bass)), RENDER_RATE_HZ);
}

std::vector<float> at_tick_rate(const std::vector<float>& samples) {
  MonoSound sound;
  sound.samples = samples;
  sound.rate_hz = RENDER_RATE_HZ;
  return to_tick_rate(sound, 0);
}

// The arranged samples in the order heard: the play list unrolled.
std::vector<float> heard_order(const std::vector<float>& stored) {
  std::vector<float> heard;
  std::array<std::size_t, BLOCK_COUNT> start{};
  for (std::size_t b = 1; b < BLOCK_COUNT; ++b) start[b] = start[b - 1] + BLOCK_BYTES[b - 1] * BITS_PER_BYTE;
  for (std::size_t b : PLAY_LIST) {
    const auto from = stored.begin() + static_cast<std::ptrdiff_t>(start[b]);
    heard.insert(heard.end(), from, from + static_cast<std::ptrdiff_t>(BLOCK_BYTES[b] * BITS_PER_BYTE));
  }
  return heard;
}

std::size_t sample_at(double seconds) { return static_cast<std::size_t>(std::max(0.0, seconds) * TICK_RATE_HZ); }

// The DFT's bins above 3 kHz over 20 ms, Hann windowed.
struct HighBins {
  std::size_t n = static_cast<std::size_t>(0.020 * TICK_RATE_HZ);
  std::vector<double> re, im;  // per bin, per sample, window included
  HighBins() {
    for (auto k = static_cast<std::size_t>(std::ceil(3000.0 * double(n) / TICK_RATE_HZ)); k <= n / 2; ++k) {
      for (std::size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n));
        const double phase = 2 * std::numbers::pi * double(k * i) / double(n);
        re.push_back(w * std::cos(phase));
        im.push_back(w * std::sin(phase));
      }
    }
  }
};

// Energy above 3 kHz of the 20 ms from `from`.
double energy_above_3k(const std::vector<float>& x, std::size_t from) {
  static const HighBins bins;
  if (from + bins.n > x.size()) return 0;
  double total = 0;
  for (std::size_t at = 0; at < bins.re.size(); at += bins.n) {
    double re = 0, im = 0;
    for (std::size_t i = 0; i < bins.n; ++i) {
      re += bins.re[at + i] * x[from + i];
      im += bins.im[at + i] * x[from + i];
    }
    total += re * re + im * im;
  }
  return total;
}

double percentile_95_above_3k(const std::vector<float>& song, double from_s, double to_s) {
  std::vector<double> energies;
  const auto n = static_cast<std::size_t>(0.020 * TICK_RATE_HZ);
  for (std::size_t at = sample_at(from_s); at + n <= sample_at(to_s); at += n)
    energies.push_back(energy_above_3k(song, at));
  std::sort(energies.begin(), energies.end());
  return energies[energies.size() * 95 / 100];
}

double distance_to_beat(const Song& song, double song_seconds) {
  const double beats = (song_seconds - LEAD_IN_S) / song.beat_s();
  return std::abs(beats - std::round(beats)) * song.beat_s();
}

// Where `at` in the heard sound is found in the song near `expected`: the lag, within
// +-20 ms, of the best normalised correlation over the 150 ms that follow.
double lag_to_song(const std::vector<float>& heard, std::size_t at, const std::vector<float>& song, double expected_s) {
  const auto span = static_cast<std::ptrdiff_t>(0.150 * TICK_RATE_HZ);
  const auto reach = static_cast<std::ptrdiff_t>(0.020 * TICK_RATE_HZ);
  const auto centre = static_cast<std::ptrdiff_t>(expected_s * TICK_RATE_HZ);
  double best = -2, best_lag = 1e9;
  for (std::ptrdiff_t lag = -reach; lag <= reach; ++lag) {
    double product = 0, a2 = 0, b2 = 0;
    for (std::ptrdiff_t i = 0; i < span; ++i) {
      const std::ptrdiff_t s = centre + lag + i, h = static_cast<std::ptrdiff_t>(at) + i;
      if (s < 0 || s >= std::ssize(song) || h >= std::ssize(heard)) continue;
      product += double(heard[static_cast<std::size_t>(h)]) * song[static_cast<std::size_t>(s)];
      a2 += double(heard[static_cast<std::size_t>(h)]) * heard[static_cast<std::size_t>(h)];
      b2 += double(song[static_cast<std::size_t>(s)]) * song[static_cast<std::size_t>(s)];
    }
    const double c = product / std::sqrt(a2 * b2 + 1e-30);
    if (c > best) {
      best = c;
      best_lag = double(lag) / TICK_RATE_HZ;
    }
  }
  return best_lag;
}

std::vector<HeardPiece> one_by_one(const Timeline& timeline) { return testing::one_by_one(timeline.pieces); }

class Arranged : public ::testing::TestWithParam<Song> {};

TEST_P(Arranged, FindsTheBeatAndTheBar) {
  const Song song = GetParam();
  const BeatGrid grid = find_beats(at_tick_rate(rendered(song)), TICK_RATE_HZ);
  // Every beat found is one of the song's: its own tempo, or half of it for a fast song, which
  // a listener may tap as well; then the bar found is two of the song's, and its first beat may
  // be any of the song's beats.
  const double ratio = grid.beat_seconds / song.beat_s();
  const bool half_tempo = song.bpm > 160 && std::abs(ratio - 2) < 2e-4;
  EXPECT_TRUE(std::abs(ratio - 1) < 2e-4 || half_tempo) << grid.beat_seconds;
  // The first bar line found is one of the song's, and so is its last (the tempo holds).
  const double unit = half_tempo ? song.beat_s() : song.bar_s();
  const std::vector<double> lines = grid.bar_lines(0, song.seconds);
  ASSERT_FALSE(lines.empty());
  for (double line : {lines.front(), lines.back()}) {
    const double units = (line - LEAD_IN_S) / unit;
    EXPECT_NEAR(units, std::round(units), 0.010 / unit) << line;
  }
}

TEST_P(Arranged, JoinsOnBeatsWithoutClicksOrGaps) {
  const Song song = GetParam();
  const std::vector<float> source = at_tick_rate(rendered(song));
  const ArrangedSound arranged = arrange(source, Arrangement::Loop, 0);
  ASSERT_EQ(arranged.stored.size(), STORED_SAMPLES);
  const std::vector<float> heard = heard_order(arranged.stored);
  std::vector<HeardPiece> t = one_by_one(arranged.timeline);
  ASSERT_GE(t.size(), 2u);
  EXPECT_DOUBLE_EQ(t.front().heard_from, 0);
  EXPECT_NEAR(t.back().heard_to, double(PLAYED_SAMPLES) / TICK_RATE_HZ, 1e-6);
  // Less than a bar of rest before the song, and after its end (its own, or a fade) rest.
  if (t.front().silent) {
    // A fast song may be counted in half time, its bar two of the song's.
    EXPECT_LT(t.front().heard_to, (song.bpm > 160 ? 2 : 1) * song.bar_s() + LEAD_IN_S);
    t.erase(t.begin());
  }
  ASSERT_TRUE(t.back().silent);
  t.pop_back();
  EXPECT_TRUE(t.back().fades_out || t.back().song_to > song.seconds - song.bar_s()) << t.back().song_to;

  // Seams: where the song does not run on from one piece to the next, and where the play list
  // goes on from block 2's second hearing to block 3, which holds the song after block 2 but
  // must also follow block 2's end made to lead into its own start (the other blocks follow
  // one another in storage, and the song runs on across them).
  struct Seam {
    double heard, song_before, song_after;
  };
  std::vector<Seam> seams;
  const double block1 = double(BLOCK_BYTES[0] * BITS_PER_BYTE) / TICK_RATE_HZ;
  const double block2 = double(BLOCK_BYTES[1] * BITS_PER_BYTE) / TICK_RATE_HZ;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const HeardPiece& p = t[i];
    ASSERT_FALSE(p.silent) << i;
    EXPECT_LE(std::abs((p.song_to - p.song_from) / (p.heard_to - p.heard_from) - 1), 0.08 + 1e-9) << i;
    if (i > 0) {
      EXPECT_NEAR(p.heard_from, t[i - 1].heard_to, 1e-9);
      EXPECT_LE(distance_to_beat(song, t[i - 1].song_to), 0.010) << "piece " << i - 1 << " ends off the beat";
      EXPECT_LE(distance_to_beat(song, p.song_from), 0.010) << "piece " << i << " starts off the beat";
      // The sound after the seam, the beat's attack first, is the song where the timeline says,
      // to 10 ms.
      EXPECT_LE(std::abs(lag_to_song(heard, sample_at(p.heard_from), source, p.song_from)), 0.010) << "piece " << i;
      if (std::abs(p.song_from - t[i - 1].song_to) > 0.001)
        seams.push_back({p.heard_from, t[i - 1].song_to, p.song_from});
      if (std::abs(p.heard_from - (block1 + block2)) < 1e-6)
        seams.push_back({block1 + 2 * block2, t[i - 1].song_to, p.song_from});
    }
  }
  ASSERT_GE(seams.size(), 2u) << "block 2's repeat is a seam";
  // No click: no more energy above 3 kHz across a seam than the song's own 95th percentile,
  // nor than the song has at either of the places the seam joins (beats with a drum on them).
  const double limit = percentile_95_above_3k(source, LEAD_IN_S, song.seconds - 1);
  for (const Seam& seam : seams) {
    const double across = energy_above_3k(heard, sample_at(seam.heard - 0.010));
    EXPECT_LE(across, limit) << "click at " << seam.heard << " s";
    const double own = std::max(energy_above_3k(source, sample_at(seam.song_before - 0.010)),
                                energy_above_3k(source, sample_at(seam.song_after - 0.010)));
    EXPECT_LE(across, 1.1 * own) << "click at " << seam.heard << " s";
  }

  // No silence longer than half a second from the music's start to its ending or its fade.
  double loudest = 0;
  for (float v : source) loudest = std::max(loudest, double(std::abs(v)));
  const auto window = sample_at(0.020);
  std::size_t quiet = 0, longest = 0;
  for (std::size_t at = sample_at(t.front().heard_from + LEAD_IN_S); at + window <= sample_at(t.back().heard_to - 8.0);
       at += window) {
    double energy = 0;
    for (std::size_t i = at; i < at + window; ++i) energy += double(heard[i]) * heard[i];
    quiet = std::sqrt(energy / double(window)) < loudest * 0.01 ? quiet + 1 : 0;
    longest = std::max(longest, quiet);
  }
  EXPECT_LE(double(longest * window) / TICK_RATE_HZ, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Songs, Arranged,
                         ::testing::Values(Song{120, 20}, Song{128, 60}, Song{100, 150}, Song{136, 300}, Song{75, 90},
                                           Song{174, 45}),
                         [](const auto& info) {
                           return std::to_string(static_cast<int>(info.param.seconds)) + "sAt" +
                                  std::to_string(static_cast<int>(info.param.bpm)) + "bpm";
                         });

// The lead note sounding at `at` seconds of x: the index in LEAD of the strongest.
std::size_t lead_note(const std::vector<double>& x, double rate_hz, double at) {
  const auto from = static_cast<std::size_t>(std::max(0.0, (at - 0.125) * rate_hz));
  const std::vector<double> span(x.begin() + static_cast<std::ptrdiff_t>(from),
                                 x.begin() + static_cast<std::ptrdiff_t>(from + std::size_t(0.25 * rate_hz)));
  std::size_t best = 0;
  for (std::size_t n = 1; n < LEAD_HZ.size(); ++n)
    if (testing::power_at(span, LEAD_HZ[n], rate_hz) > testing::power_at(span, LEAD_HZ[best], rate_hz)) best = n;
  return best;
}

// vexo-encode prints the timeline, and its preview plays it: in each bar of each piece the lead
// note of the song's bar that the timeline names.
TEST(ArrangedCommand, PrintsTheTimelineThePreviewPlays) {
  const Song song{128, 60};
  testing::TempFolder folder;
  const auto wav = folder / "song.wav";
  // No bass: its harmonics would blur the lead's pitch.
  testing::write_sound(wav, rendered(song, false), RENDER_RATE_HZ, 1, SF_FORMAT_WAV);
  const testing::CommandRun r =
      testing::run(vexo::test::shell_quoted(wav) + " -o " + vexo::test::shell_quoted(folder / "out"));
  ASSERT_EQ(r.status, 0) << r.output;

  MonoSound sound;
  sound.samples = rendered(song, false);
  sound.rate_hz = RENDER_RATE_HZ;
  const Timeline timeline = encode_recording(sound, EncodeOptions{}).timeline;
  std::string printed;
  for (const std::string& line : timeline_lines(timeline)) printed += "  " + line + "\n";
  EXPECT_NE(r.output.find("heard, in the order the program plays it:\n" + printed), std::string::npos) << r.output;

  SF_INFO info{};
  SNDFILE* file = sf_open((folder / "out" / "preview.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<double> preview(static_cast<std::size_t>(info.frames));
  sf_readf_double(file, preview.data(), info.frames);
  sf_close(file);
  std::size_t probes = 0, matches = 0;
  for (const HeardPiece& p : one_by_one(timeline)) {
    const double speed = (p.song_to - p.song_from) / (p.heard_to - p.heard_from);
    for (int bar = 0; LEAD_IN_S + (bar + 1) * song.bar_s() <= song.seconds; ++bar) {
      const double middle = LEAD_IN_S + (bar + 0.5) * song.bar_s();
      if (middle - 0.2 < p.song_from || middle + 0.2 > p.song_to) continue;
      const double heard_at = p.heard_from + (middle - p.song_from) / speed;
      ++probes;
      if (lead_note(preview, info.samplerate, heard_at) == static_cast<std::size_t>(bar % 8)) ++matches;
    }
  }
  // About a hundred bars are heard; the one-bit sound may blur the odd one.
  EXPECT_GT(probes, 100u);
  EXPECT_GE(double(matches), 0.95 * double(probes)) << matches << " of " << probes;
}

// Once: the song from its start to its end, heard once but for block 2's repeat, then silence.
TEST(ArrangedOnce, PlaysTheSongThroughThenSilence) {
  for (const Song song : {Song{120, 30}, Song{100, 150}}) {
    const std::vector<float> source = at_tick_rate(rendered(song));
    const ArrangedSound arranged = arrange(source, Arrangement::Once, 0);
    std::vector<HeardPiece> t = arranged.timeline.pieces;
    // Less than a bar of rest may bring the song onto the block's bars.
    if (!t.empty() && t.front().silent && t.front().heard_to < song.bar_s()) t.erase(t.begin());
    ASSERT_GE(t.size(), 2u) << song.seconds;
    EXPECT_TRUE(t.back().silent);
    EXPECT_NEAR(t.back().heard_to, double(PLAYED_SAMPLES) / TICK_RATE_HZ, 1e-6);
    // Heard to the end of its sound: its last bar, not the file's silence after it.
    const double last_bar = LEAD_IN_S + std::floor((song.seconds - LEAD_IN_S) / song.bar_s()) * song.bar_s();
    EXPECT_GE(t[t.size() - 2].song_to, last_bar) << "heard to its end";
    EXPECT_LE(t[t.size() - 2].song_to, song.seconds + 1e-9);
    EXPECT_DOUBLE_EQ(t.front().song_from, 0);
    int again = 0;
    for (const HeardPiece& p : t) again += p.again;
    EXPECT_EQ(again, song.seconds < 41 ? 0 : 1) << song.seconds;
    const std::vector<float> heard = heard_order(arranged.stored);
    double after = 0;
    for (std::size_t i = sample_at(t.back().heard_from) + sample_at(0.05); i < heard.size(); ++i)
      after = std::max(after, double(std::abs(heard[i])));
    EXPECT_LT(after, 1e-3) << "silence after the song";
  }
}

// Silence, or a click shorter than a beat, has nothing to loop: it is heard as it is, once.
TEST(ArrangedLoop, LeavesASoundWithoutMusicAsItIs) {
  const std::vector<std::vector<float>> sounds = {std::vector<float>(sample_at(3.0), 0.0f),
                                                  std::vector<float>(sample_at(0.01), 0.5f)};
  for (const std::vector<float>& sound : sounds) {
    const ArrangedSound arranged = arrange(sound, Arrangement::Loop, 0);
    ASSERT_EQ(arranged.timeline.pieces.size(), 2u) << sound.size();
    EXPECT_FALSE(arranged.timeline.pieces[0].silent);
    EXPECT_NEAR(arranged.timeline.pieces[0].song_to, double(sound.size()) / TICK_RATE_HZ, 1e-9);
    EXPECT_TRUE(arranged.timeline.pieces[1].silent);
    EXPECT_EQ(arranged.fit.padded, STORED_SAMPLES - sound.size());
  }
}

}  // namespace
}  // namespace vexo::encode
