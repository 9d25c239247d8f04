// The arrangement of songs made with a known beat and bar grid, one table of them: waltzes and
// 6/8, 2/4 and 4/4, tempos that change by a fifth, speech, a short sound looped and one heard
// once, a fade-in with a last hit, a song cut off in mid-bar. Each is checked by its timeline
// against its true grid, and some by what the preview plays. The second half of the table was
// made after the arrangement's figures were set, and is not tuned on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "encode/core/encoder.hpp"
#include "encode/core/sound_preview.hpp"
#include "fixtures.hpp"
#include "made_songs.hpp"

namespace vexo::encode {
namespace {

using testing::Groove;
using testing::MadeSong;
using testing::Meter;

// What the issue asks of every join and of the end.
constexpr double BAR_LINE_S = 0.030, BEAT_MOVE_S = 0.030, SPEED_STEP = 0.01;

enum class Kind { Beat, Speech, Once, Whole, Ending };

struct Case {
  const char* name;
  Kind kind;
  std::function<std::optional<MadeSong>()> make;
  const char* says;  // what the timeline's first line starts with
};

std::optional<MadeSong> made(const Groove& g) { return testing::groove(g); }

const std::vector<Case>& table() {
  static const std::vector<Case> cases = {
      {"waltz", Kind::Beat,
       [] {
         return made({"waltz", {3, 2}, 100, 150});
       },
       "in 3/4 at 100 "},
      {"six_eight", Kind::Beat,
       [] {
         return made({"six eight", {2, 3}, 70, 120});
       },
       "in 6/8 at 70 "},
      {"two_four", Kind::Beat,
       [] {
         return made({"two four", {2, 2}, 112, 80});
       },
       "in 2/4 at 112 "},
      {"speeding_up", Kind::Beat,
       [] {
         return made({"speeding up", {4, 2}, 90, 150, 110, 40, 80});
       },
       "in 4/4 at 8"},
      {"jingle", Kind::Beat,
       [] {
         return made({"jingle", {4, 2}, 128, 15.3});
       },
       "in 4/4 at 128 "},
      {"chime", Kind::Once, [] { return std::optional(testing::chime(3)); }, "a short sound: played once, then rest"},
      {"cut_off", Kind::Beat,
       [] {
         return made({"cut off", {4, 2}, 132, 70.1, 0, 0, 0, 0, false, true});
       },
       "in 4/4 at 132 "},
      {"last_hit", Kind::Ending,
       [] {
         return made({"last hit", {4, 2}, 120, 110, 0, 0, 0, 30, true});
       },
       "in 4/4 at "},
      {"speech", Kind::Speech, [] { return testing::speech(100, "en-us"); }, "no steady beat: joined in its pauses"},
      // Not tuned on.
      {"fast_waltz", Kind::Beat,
       [] {
         return made({"fast waltz", {3, 2}, 138, 90});
       },
       "in 3/4 at 138 "},
      {"slow_six_eight", Kind::Beat,
       [] {
         return made({"slow six eight", {2, 3}, 62, 110});
       },
       "in 6/8 at 62 "},
      {"slowing_down", Kind::Beat,
       [] {
         return made({"slowing down", {4, 2}, 125, 130, 100, 30, 70});
       },
       "in 4/4 at "},
      {"slow_two_four", Kind::Beat,
       [] {
         return made({"slow two four", {2, 2}, 84, 75});
       },
       "in 2/4 at 84 "},
      {"beat_loop", Kind::Whole,
       [] {
         return made({"beat loop", {4, 2}, 96, 2.5, 0, 0, 0, 0, false, true, true, 0});
       },
       "a short sound: looped whole"},
      {"other_speech", Kind::Speech, [] { return testing::speech(80, "en-gb+m3"); },
       "no steady beat: joined in its pauses"},
  };
  return cases;
}

std::vector<float> at_tick_rate(const MadeSong& song) {
  MonoSound sound;
  sound.samples = song.samples;
  sound.rate_hz = testing::MADE_RATE_HZ;
  return to_tick_rate(sound, 0);
}

double speed_of(const HeardPiece& p) { return (p.song_to - p.song_from) * p.times / (p.heard_to - p.heard_from); }

// The bar a time of the song lies in, counted from its first bar line.
long bar_of(const std::vector<double>& lines, double t) {
  return static_cast<long>(std::upper_bound(lines.begin(), lines.end(), t + BAR_LINE_S) - lines.begin()) - 1;
}

class MadeSongs : public ::testing::TestWithParam<Case> {};

TEST_P(MadeSongs, JoinAndEndAsTheSongAsks) {
  const Case& c = GetParam();
  const std::optional<MadeSong> made_song = c.make();
  if (!made_song) GTEST_SKIP() << "espeak-ng or sox cannot be run";
  const MadeSong& song = *made_song;
  const ArrangedSound arranged = arrange(at_tick_rate(song), Arrangement::Loop, 0);
  ASSERT_EQ(arranged.stored.size(), STORED_SAMPLES);
  const std::vector<HeardPiece>& pieces = arranged.timeline.pieces;
  std::string printed;
  for (const std::string& line : timeline_lines(arranged.timeline)) printed += "\n  " + line;
  SCOPED_TRACE(printed);
  EXPECT_EQ(arranged.timeline.sound.rfind(c.says, 0), 0u);
  ASSERT_FALSE(pieces.empty());
  EXPECT_NEAR(pieces.back().heard_to, double(PLAYED_SAMPLES) / TICK_RATE_HZ, 1e-6);
  EXPECT_LE(testing::largest_speed_step(pieces), SPEED_STEP);
  const std::vector<testing::Join> joins = testing::joins_of(pieces);
  const std::vector<double> lines = song.bar_lines();

  switch (c.kind) {
    case Kind::Beat:
    case Kind::Ending: {
      ASSERT_FALSE(joins.empty());
      for (const testing::Join& j : joins) {
        EXPECT_LE(testing::off_lines(lines, j.before), BAR_LINE_S) << "join at " << j.heard;
        EXPECT_LE(testing::off_lines(lines, j.after), BAR_LINE_S) << "join at " << j.heard;
        EXPECT_LE(testing::beat_shift(song, j), BEAT_MOVE_S) << "join at " << j.heard;
      }
      // The end: a fade onto a bar line, or the song's own last bar heard to its end.
      const auto last = std::find_if(pieces.rbegin(), pieces.rend(), [](const HeardPiece& p) { return !p.silent; });
      ASSERT_NE(last, pieces.rend());
      if (last->fades_out) {
        EXPECT_LE(testing::off_lines(lines, last->song_to), BAR_LINE_S) << last->song_to;
      } else {
        EXPECT_GE(last->song_to, lines.back()) << "the song's own end";
        EXPECT_LE(last->song_to, song.sound_end + 0.5);
        EXPECT_FALSE(last->again) << "its ending heard once, last";
      }
      if (c.kind == Kind::Ending) {
        EXPECT_FALSE(last->fades_out);
        // Never back into the fade-in (half its level 15 s in) once the song is under way.
        for (const testing::Join& j : joins) EXPECT_GE(j.after, 15.0) << "join at " << j.heard;
      }
      // Block 2's repeat keeps the song's phrases of four bars (a crash on the first of each)
      // in step, when it has a few and a steady tempo lets a whole number of them fit block 2
      // at a speed within 8 %.
      const double bar_s = (lines.back() - lines.front()) / double(lines.size() - 1);
      const double block2_bars = double(BLOCK_BYTES[1] * BITS_PER_BYTE) / TICK_RATE_HZ / bar_s;
      const bool steady =
          std::abs(song.beats[2] - song.beats[1] - (song.beats.back() - song.beats[song.beats.size() - 2])) < 1e-3;
      const bool fits = std::floor(block2_bars * 1.08 / 4) * 4 >= block2_bars * 0.92;
      if (lines.size() > 8 && steady && fits) {
        const double repeat_at = double((BLOCK_BYTES[0] + BLOCK_BYTES[1]) * BITS_PER_BYTE) / TICK_RATE_HZ;
        for (const testing::Join& j : joins) {
          if (std::abs(j.heard - repeat_at) > 1e-6) continue;
          EXPECT_EQ((bar_of(lines, j.before) - bar_of(lines, j.after)) % 4, 0) << j.before << " to " << j.after;
        }
      }
      break;
    }
    case Kind::Speech:
      ASSERT_FALSE(joins.empty());
      for (const testing::Join& j : joins) {
        EXPECT_EQ(testing::off_pause(song, j.before), 0) << "join at " << j.heard << " from " << j.before;
        EXPECT_EQ(testing::off_pause(song, j.after), 0) << "join at " << j.heard << " to " << j.after;
      }
      break;
    case Kind::Once:
      ASSERT_EQ(pieces.size(), 2u);
      EXPECT_NEAR(pieces[0].song_to, song.seconds(), 1e-3);
      EXPECT_TRUE(pieces[1].silent);
      break;
    case Kind::Whole:
      // The whole sound every time, the same speed throughout, then rest.
      for (const HeardPiece& p : pieces) {
        if (p.silent) continue;
        EXPECT_NEAR(p.song_from, 0, 0.01);
        if (!p.fades_out) {
          EXPECT_NEAR(p.song_to, song.seconds(), 0.01);
        }
        EXPECT_NEAR(speed_of(p), speed_of(pieces.front().silent ? pieces[1] : pieces[0]), 1e-6);
      }
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, MadeSongs, ::testing::ValuesIn(table()),
                         [](const auto& info) { return std::string(info.param.name); });

// The band the music is heard in, the one-bit stream's whistle above it left out.
std::vector<float> in_band(std::vector<float> x) {
  const double k = 1 - std::exp(-2 * std::numbers::pi * 2500.0 / PREVIEW_RATE_HZ);
  for (int stage = 0; stage < 4; ++stage) {
    double y = 0;
    for (float& v : x) v = static_cast<float>(y += k * (v - y));
  }
  return x;
}

std::size_t lead_note(const std::vector<double>& x, double at) {
  const auto from = static_cast<std::size_t>(std::max(0.0, (at - 0.125) * PREVIEW_RATE_HZ));
  const std::vector<double> span(x.begin() + static_cast<std::ptrdiff_t>(from),
                                 x.begin() + static_cast<std::ptrdiff_t>(from + std::size_t(0.25 * PREVIEW_RATE_HZ)));
  std::size_t best = 0;
  for (std::size_t n = 1; n < 8; ++n)
    if (testing::power_at(span, testing::lead_hz(n), PREVIEW_RATE_HZ) >
        testing::power_at(span, testing::lead_hz(best), PREVIEW_RATE_HZ))
      best = n;
  return best;
}

// What the preview plays is what the timeline says: in each bar of each piece the lead note of
// the song's bar it names; a fade falls as far as the one-bit line plays it and rests on its bar
// line; after the song's own ending, rest.
TEST(MadeSongsPreview, PlaysWhatTheTimelineSays) {
  for (const Groove& g : {Groove{"waltz", {3, 2}, 100, 150, 0, 0, 0, 0, false, false, false},
                          Groove{"speeding up", {4, 2}, 90, 150, 110, 40, 80, 0, false, false, false},
                          Groove{"cut off", {4, 2}, 132, 70.1, 0, 0, 0, 0, false, true, false}}) {
    SCOPED_TRACE(g.name);
    const MadeSong song = testing::groove(g);
    MonoSound sound;
    sound.samples = song.samples;
    sound.rate_hz = testing::MADE_RATE_HZ;
    const EncodedRecording r = encode_recording(sound, EncodeOptions{});
    const std::vector<float> preview = in_band(render_preview(r.blocks));
    const std::vector<double> x(preview.begin(), preview.end());
    const std::vector<double> lines = song.bar_lines();
    std::size_t probes = 0, matches = 0;
    for (const HeardPiece& p : testing::one_by_one(r.timeline.pieces)) {
      if (p.silent) continue;
      for (std::size_t bar = 0; bar + 1 < lines.size(); ++bar) {
        const double middle = (lines[bar] + lines[bar + 1]) / 2;
        if (middle - 0.2 < p.song_from || middle + 0.2 > p.song_to) continue;
        ++probes;
        if (lead_note(x, p.heard_from + (middle - p.song_from) / speed_of(p)) == bar % 8) ++matches;
      }
    }
    EXPECT_GT(probes, 60u);
    EXPECT_GE(double(matches), 0.95 * double(probes)) << matches << " of " << probes;

    const auto last = std::find_if(r.timeline.pieces.rbegin(), r.timeline.pieces.rend(),
                                   [](const HeardPiece& p) { return !p.silent; });
    ASSERT_NE(last, r.timeline.pieces.rend());
    const double end = last->heard_to;
    const double playing = testing::level(preview, PREVIEW_RATE_HZ, end - 20, end - 10);
    // At rest from the end on.
    EXPECT_LT(testing::level(preview, PREVIEW_RATE_HZ, end + 0.05, end + 1), playing * 1e-3);
    if (last->fades_out) {
      // Half a second before the end well down, yet sounding.
      const double fading = testing::level(preview, PREVIEW_RATE_HZ, end - 0.75, end - 0.5);
      EXPECT_LT(fading, playing * 0.5);
      EXPECT_GT(fading, playing * 0.05);
    }
  }
}

}  // namespace
}  // namespace vexo::encode
