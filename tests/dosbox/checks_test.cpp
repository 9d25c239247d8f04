// Tests of the checkers themselves: a fault here would pass a broken program or fail a good one.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>

#include "capture_bits.hpp"
#include "dosbox_speaker.hpp"
#include "recording.hpp"
#include "sound_fit.hpp"
#include "stream_fit.hpp"

using namespace vexo::dosbox;
namespace encode = vexo::encode;

namespace {

TEST(Recording, PlaysStartWhereTheirBlocksDo) {
  // Each block file holds its own number in every byte, so every play shows which block it is.
  const auto dir = std::filesystem::path(testing::TempDir()) / "dosbox-blocks";
  std::filesystem::create_directories(dir);
  for (std::size_t b = 0; b < encode::BLOCK_COUNT; ++b)
    std::ofstream(dir / encode::block_file_name(b), std::ios::binary)
        << std::string(encode::BLOCK_BYTES[b], static_cast<char>(b + 1));
  const PlayedRecording played = load_played_recording(dir);
  ASSERT_EQ(played.play_starts.size(), encode::PLAY_LIST.size());
  ASSERT_EQ(played.levels.size(), encode::PLAYED_SAMPLES);
  for (std::size_t play = 0; play < played.play_starts.size(); ++play) {
    const std::size_t at = played.play_starts[play];
    const auto block = static_cast<std::uint8_t>(encode::PLAY_LIST[play] + 1);
    for (int bit = 0; bit < 8; ++bit)
      EXPECT_EQ(played.levels[at + bit], (block >> (7 - bit)) & 1) << "play " << play << " bit " << bit;
    const std::size_t end = play + 1 < played.play_starts.size() ? played.play_starts[play + 1] : played.levels.size();
    EXPECT_EQ(end - at, encode::BLOCK_BYTES[encode::PLAY_LIST[play]] * 8) << "play " << play;
  }
}

TEST(SpeakerModel, StepSlewsAtFullSwingAndIsAveragedPerSample) {
  // One tick at 0 drives the line; sample periods of 10 us see a 70 us ramp from -A to +A.
  const SpeakerModel model{5000, 70e-6};
  const std::vector<std::uint8_t> levels{1};
  const auto out = render_speaker(model, levels, {0, 1e-3, -5000}, SampleClock::plain(100000), 0, 9);
  const double slope = 10000 / 70e-6;
  for (int n = 0; n < 7; ++n) EXPECT_NEAR(out[n], -5000 + slope * (n + 0.5) * 1e-5, 1e-6) << "sample " << n;
  EXPECT_NEAR(out[7], 5000, 1e-6);
  EXPECT_NEAR(out[8], 5000, 1e-6);
}

TEST(SpeakerModel, TickInsideASampleCountsForItsShareOfTheSample) {
  // A tick a quarter into a sample that is far longer than the slew.
  const SpeakerModel model{5000, 1e-9};
  const std::vector<std::uint8_t> levels{1};
  const auto out = render_speaker(model, levels, {0.25, 1, -5000}, SampleClock::plain(1), 0, 1);
  EXPECT_NEAR(out[0], 0.25 * -5000 + 0.75 * 5000, 1e-3);
}

TEST(SampleClock, MillisecondSlicesOfWholeSamplesSpreadEvenly) {
  // 44.1 samples a millisecond: with no carry, slices of 44 samples until the tenth has 45.
  const SampleClock clock = SampleClock::sliced(44100, 0);
  EXPECT_DOUBLE_EQ(clock.start_of(0), 0);
  EXPECT_DOUBLE_EQ(clock.start_of(22), 0.5e-3);
  EXPECT_DOUBLE_EQ(clock.start_of(44), 1e-3);
  EXPECT_DOUBLE_EQ(clock.start_of(9 * 44), 9e-3);
  EXPECT_DOUBLE_EQ(clock.start_of(9 * 44 + 45), 10e-3);
  EXPECT_NEAR(clock.start_of(9 * 44 + 9), 9e-3 + 9 / 45.0 * 1e-3, 1e-15);
  for (const long sample : {0L, 21L, 43L, 44L, 400L, 441L, 1000000L})
    EXPECT_EQ(clock.sample_at(clock.start_of(sample) + 1e-9), sample);
}

// A small recording of random bits in three plays, placed into a synthetic capture.
struct SyntheticRun {
  PlayedRecording recording;
  std::vector<double> capture;
  double start;
  double played;
  double snr_db;  // of the noise added, against the power of the clean sound
};

constexpr double RATE = 44100;

// Renders the run as DOSBox would capture it: silent until the speaker line first changes,
// then each play at its own place, the level holding for held_ticks between plays. With
// silent_opening the recording opens with a run of released ticks, which stays silent.
SyntheticRun make_run(double start, double clock_error, int held_ticks, double noise_db, bool silent_opening = false) {
  constexpr std::size_t PLAY_TICKS = 20000, OPENING_TICKS = 2400;
  std::mt19937 random(7);
  std::bernoulli_distribution bit;
  // Three plays: a first block, then a second one twice.
  std::vector<std::uint8_t> first(PLAY_TICKS), second(PLAY_TICKS);
  for (auto& level : first) level = bit(random);
  for (auto& level : second) level = bit(random);
  first[0] = 1;
  std::size_t first_change = 0;
  if (silent_opening) {
    std::fill_n(first.begin(), OPENING_TICKS, 0);
    first[OPENING_TICKS] = 1;
    first_change = OPENING_TICKS;
  }
  SyntheticRun run{{{}, {0, PLAY_TICKS, 2 * PLAY_TICKS}}, {}, start, 0, noise_db};
  for (const auto* play : {&first, &second, &second})
    run.recording.levels.insert(run.recording.levels.end(), play->begin(), play->end());
  const SpeakerModel model;
  // DOSBox's mixing slices; the timer runs off by clock_error as the capture shows it.
  const SampleClock clock = SampleClock::sliced(RATE, 0.37);
  run.capture.assign(static_cast<std::size_t>((start + 6) * RATE), 0.0);
  const double tick = TICK_SECONDS * (1 + clock_error);
  const auto& levels = run.recording.levels;
  std::vector<std::size_t> bounds = run.recording.play_starts;
  bounds.push_back(levels.size());
  bounds.front() = first_change;
  double at = start + first_change * tick;
  const auto sound_from = static_cast<std::size_t>(clock.sample_at(at));
  for (std::size_t play = 0; play + 1 < bounds.size(); ++play) {
    const std::span<const std::uint8_t> part(levels.data() + bounds[play], bounds[play + 1] - bounds[play]);
    const double before = play == 0 ? 0 : (levels[bounds[play] - 1] ? 5000 : -5000);
    const long first = clock.sample_at(at);
    const auto rendered = render_speaker(model, part, {at, tick, before}, clock, first, run.capture.size() - first);
    std::copy(rendered.begin(), rendered.end(), run.capture.begin() + first);
    at += (part.size() + (play + 2 < bounds.size() ? held_ticks : 0)) * tick;
  }
  run.played = at - start;
  const auto sound_end = static_cast<std::size_t>(clock.sample_at(at));
  double power = 0;
  for (std::size_t i = sound_from; i < sound_end; ++i) power += run.capture[i] * run.capture[i];
  power /= static_cast<double>(sound_end - sound_from);
  std::normal_distribution<double> noise(0, std::sqrt(power) * std::pow(10, -noise_db / 20));
  for (std::size_t i = sound_from - 100; i < run.capture.size(); ++i) run.capture[i] += noise(random);
  return run;
}

struct FitCase {
  const char* name;
  double start;
  double clock_error;
  int held_ticks;
  double polarity;  // -1: the capture has the levels inverted
  bool silent_opening;
};

class CaptureFit : public testing::TestWithParam<FitCase> {};

TEST_P(CaptureFit, FindsStartLengthAndNoise) {
  const FitCase& c = GetParam();
  SyntheticRun run = make_run(c.start, c.clock_error, c.held_ticks, 30, c.silent_opening);
  for (double& x : run.capture) x *= c.polarity;
  const SoundFit fit = fit_capture(run.capture, RATE, run.recording);
  EXPECT_NEAR(fit.start_seconds, run.start, 2e-6);
  EXPECT_NEAR(fit.played_seconds, run.played, 5e-6);
  EXPECT_NEAR(fit.snr_db, run.snr_db, 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, CaptureFit,
    testing::Values(FitCase{"exact", 0.73, 0, 0, 1, false}, FitCase{"inverted", 0.73, 0, 0, -1, false},
                    FitCase{"clock_slow", 1.2345678, 2e-4, 0, 1, false}, FitCase{"clock_fast", 0.5, -2e-4, 0, 1, false},
                    FitCase{"held_ticks", 0.31, 0, 3, 1, false}, FitCase{"silent_opening", 0.42, 0, 0, 1, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureFit, WrongBitsGiveLowRatio) {
  SyntheticRun run = make_run(0.6, 0, 0, 60);
  // The second play sounds inverted: its half of the capture no longer matches.
  for (std::size_t i = run.recording.play_starts[1]; i < run.recording.play_starts[2]; ++i)
    run.recording.levels[i] ^= 1;
  EXPECT_LT(fit_capture(run.capture, RATE, run.recording).snr_db, 10);
}

TEST(CaptureFit, RefusesSilenceAndShortCaptures) {
  const SyntheticRun run = make_run(0.5, 0, 0, 60);
  EXPECT_THROW(fit_capture(std::vector<double>(100000, 0.0), RATE, run.recording), std::runtime_error);
  const std::span<const double> cut(run.capture.data(), static_cast<std::size_t>(2 * RATE));
  EXPECT_THROW(fit_capture(cut, RATE, run.recording), std::runtime_error);
}

// A capture as the browser's DOSBox makes one: each change of the line where the recording has
// it, made late by the stalls before it and wavering by up to `waver` seconds.
struct StallCase {
  const char* name;
  std::vector<std::pair<double, double>> stalls;  // (at seconds into the run, for seconds)
  double waver;
  double polarity;
};

// The capture: each change 0.4 s into it plus late(its time in the recording), wavering.
std::vector<double> browser_capture(const PlayedRecording& recording, const std::function<double(double)>& late,
                                    double waver, double polarity) {
  const auto& levels = recording.levels;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> wavering(-waver, waver);
  std::vector<LevelChange> changes;
  const std::size_t first = static_cast<std::size_t>(std::find(levels.begin(), levels.end(), 1) - levels.begin());
  for (std::size_t k = first + 1; k < levels.size(); ++k) {
    if (levels[k] == levels[k - 1]) continue;
    const double at = k * TICK_SECONDS;
    changes.push_back({0.4 + at + late(at) + wavering(random), (levels[k] != 0) == (polarity > 0)});
  }
  const SpeakerModel model;
  return render_changes(model, changes, polarity > 0 ? model.amplitude : -model.amplitude, SampleClock::plain(RATE), 0,
                        static_cast<std::size_t>((changes.back().seconds + 1) * RATE));
}

class StreamFitRuns : public testing::TestWithParam<StallCase> {};

TEST_P(StreamFitRuns, PairsEveryChangeAndMeasuresTheStalls) {
  const StallCase& c = GetParam();
  const SyntheticRun run = make_run(0.4, 0, 0, 60);
  const auto late = [&](double at) {
    double sum = 0;
    for (const auto& [when, length] : c.stalls)
      if (at >= when) sum += length;
    return sum;
  };
  const double stalled = late(1e9);
  const auto capture = browser_capture(run.recording, late, c.waver, c.polarity);
  const StreamFit fit = fit_stream(capture, RATE, run.recording);
  EXPECT_EQ(fit.matched_changes, fit.expected_changes);
  EXPECT_EQ(fit.extra_changes, 0u);
  EXPECT_EQ(fit.stalls, static_cast<int>(c.stalls.size()));
  EXPECT_NEAR(fit.stalled_seconds, stalled, 1e-4 + 2 * c.waver * c.stalls.size());
  EXPECT_NEAR(fit.played_seconds - fit.expected_seconds, stalled, 1e-4 + 2 * c.waver);
  EXPECT_GT(fit.snr_db, 25);
}

INSTANTIATE_TEST_SUITE_P(Runs, StreamFitRuns,
                         testing::Values(StallCase{"exact", {}, 0, 1}, StallCase{"inverted", {}, 0, -1},
                                         StallCase{"stalls", {{0.7, 0.005}, {2.1, 0.120}, {4.0, 0.002}}, 0, 1},
                                         StallCase{"stalls_and_waver", {{1.3, 0.05}, {3.3, 0.01}}, 10e-6, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A capture turned back into bits: where its timing holds (waver included) they are the
// recording's own, whichever way up the capture is; a moment of music slowed by 3 % moves
// changes by ticks there.
TEST(CaptureBits, TheRecordingWhereTheTimingHoldsAndTicksOffWhereItSlowed) {
  const SyntheticRun run = make_run(0.4, 0, 0, 60);
  const auto& levels = run.recording.levels;
  constexpr double SLOWED_FROM = 2.0, SLOWED_FOR = 0.03, SLOWED_BY = 0.03;
  for (const double polarity : {1.0, -1.0}) {
    const StreamPairing steady = pair_stream(browser_capture(
                                                 run.recording, [](double) { return 0.0; }, 10e-6, polarity),
                                             RATE, run.recording);
    const TickSpan span = paired_span(steady);
    const encode::BitStream bits = capture_bits(steady, span);
    EXPECT_TRUE(std::equal(bits.begin(), bits.end(), levels.begin() + span.first,
                           [](bool bit, std::uint8_t level) { return bit == (level != 0); }))
        << "polarity " << polarity;
  }
  const auto slowed = [&](double at) { return std::clamp(at - SLOWED_FROM, 0.0, SLOWED_FOR) * SLOWED_BY; };
  const StreamPairing pairing = pair_stream(browser_capture(run.recording, slowed, 0, 1), RATE, run.recording);
  const TickSpan span = paired_span(pairing);
  const encode::BitStream bits = capture_bits(pairing, span);
  std::vector<std::size_t> off;
  for (std::size_t n = 0; n < bits.size(); ++n)
    if (bits[n] != (levels[span.first + n] != 0)) off.push_back(span.first + n);
  ASSERT_FALSE(off.empty());
  const auto in_slowed = [](std::size_t tick) {
    const double at = tick * TICK_SECONDS;
    return at >= SLOWED_FROM && at < SLOWED_FROM + SLOWED_FOR + 1e-3;
  };
  EXPECT_TRUE(std::any_of(off.begin(), off.end(), in_slowed));
  EXPECT_GT(off.front() * TICK_SECONDS, 1.0);  // a second of music before it sounds as recorded
}

TEST(StreamFit, AnotherStreamIsNotFound) {
  SyntheticRun run = make_run(0.6, 0, 0, 60);
  // The capture plays the second play inverted: none of that half pairs up.
  for (std::size_t i = run.recording.play_starts[1]; i < run.recording.play_starts[2]; ++i)
    run.recording.levels[i] ^= 1;
  const StreamFit fit = fit_stream(run.capture, RATE, run.recording);
  EXPECT_LT(static_cast<double>(fit.matched_changes) / fit.expected_changes, 0.8);
}

TEST(StreamFit, RefusesSilence) {
  const SyntheticRun run = make_run(0.5, 0, 0, 60);
  EXPECT_THROW(fit_stream(std::vector<double>(100000, 0.0), RATE, run.recording), std::runtime_error);
}

}  // namespace
