// Tests of the checkers themselves: a fault here would pass a broken program or fail a good one.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "recording.hpp"
#include "screen_image.hpp"
#include "sound_fit.hpp"
#include "speaker_model.hpp"

using namespace vexo::dosbox;

namespace {

struct PixelCase {
  Adapter adapter;
  std::size_t offset;
  std::uint8_t byte;
  int x, y;
  Rgb colour;
};

class ScreenLayout : public testing::TestWithParam<PixelCase> {};

TEST_P(ScreenLayout, OneByteLightsItsPixel) {
  const PixelCase& c = GetParam();
  std::vector<std::uint8_t> image(screen_image_bytes(c.adapter), 0);
  image[c.offset] = c.byte;
  const RgbImage picture = render_screen_image(c.adapter, image);
  EXPECT_EQ(picture.at(c.x, c.y), c.colour);
  int lit = 0;
  for (const Rgb& p : picture.pixels) lit += !(p == Rgb{0, 0, 0});
  EXPECT_EQ(lit, 1);
}

constexpr Rgb CYAN{0x55, 0xFF, 0xFF}, MAGENTA{0xFF, 0x55, 0xFF}, WHITE{0xFF, 0xFF, 0xFF},
    GREY{0xAA, 0xAA, 0xAA};

INSTANTIATE_TEST_SUITE_P(
    Pixels, ScreenLayout,
    testing::Values(PixelCase{Adapter::Cga, 0x0000, 0x40, 0, 0, CYAN},
                    PixelCase{Adapter::Cga, 0x0000, 0x20, 1, 0, MAGENTA},
                    PixelCase{Adapter::Cga, 0x0000, 0x03, 3, 0, WHITE},
                    PixelCase{Adapter::Cga, 0x2000, 0xC0, 0, 1, WHITE},
                    PixelCase{Adapter::Cga, 0x0050, 0x80, 0, 2, MAGENTA},
                    PixelCase{Adapter::Cga, 0x3F3F, 0x01, 319, 199, CYAN},
                    PixelCase{Adapter::Hercules, 0x0000, 0x80, 0, 0, GREY},
                    PixelCase{Adapter::Hercules, 0x6000, 0x01, 7, 3, GREY},
                    PixelCase{Adapter::Hercules, 0x005A, 0x80, 0, 4, GREY},
                    PixelCase{Adapter::Hercules, 0x6000 + 86 * 90 + 89, 0x01, 719, 347, GREY}));

TEST(ScreenLayout, BytesPastTheVisibleLinesAreNotShown) {
  for (const auto [adapter, hidden] : {std::pair{Adapter::Cga, std::size_t{0x1F40}},
                                       std::pair{Adapter::Hercules, std::size_t{0x1E96}}}) {
    std::vector<std::uint8_t> image(screen_image_bytes(adapter), 0);
    image[hidden] = 0xFF;
    for (const Rgb& p : render_screen_image(adapter, image).pixels) ASSERT_EQ(p, (Rgb{0, 0, 0}));
  }
}

TEST(Recording, PlayListUnrollsBitsInOrderAndRepeatsBlocks) {
  const PlayedRecording played = unroll_play_list({{0x80}, {0x01, 0xF0}}, {1, 2, 2});
  const std::vector<std::uint8_t> expected{1, 0, 0, 0, 0, 0, 0, 0,                          //
                                           0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0,  //
                                           0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(played.levels, expected);
  EXPECT_EQ(played.play_starts, (std::vector<std::size_t>{0, 8, 24}));
}

TEST(SpeakerModel, StepSlewsAtFullSwingAndIsAveragedPerSample) {
  // One tick at 0 drives the line; sample periods of 10 us see a 70 us ramp from -A to +A.
  const SpeakerModel model{5000, 70e-6};
  const std::vector<std::uint8_t> levels{1};
  const auto out = render_speaker(model, levels, {0, 1e-3, -5000}, 100000, 0, 9);
  const double slope = 10000 / 70e-6;
  for (int n = 0; n < 7; ++n)
    EXPECT_NEAR(out[n], -5000 + slope * (n + 0.5) * 1e-5, 1e-6) << "sample " << n;
  EXPECT_NEAR(out[7], 5000, 1e-6);
  EXPECT_NEAR(out[8], 5000, 1e-6);
}

TEST(SpeakerModel, TickInsideASampleCountsForItsShareOfTheSample) {
  // A tick a quarter into a sample that is far longer than the slew.
  const SpeakerModel model{5000, 1e-9};
  const std::vector<std::uint8_t> levels{1};
  const auto out = render_speaker(model, levels, {0.25, 1, -5000}, 1, 0, 1);
  EXPECT_NEAR(out[0], 0.25 * -5000 + 0.75 * 5000, 1e-3);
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

SyntheticRun make_run(double start, double clock_error, int held_ticks, double noise_db) {
  std::mt19937 random(7);
  std::vector<std::vector<std::uint8_t>> blocks(2, std::vector<std::uint8_t>(2500));
  for (auto& block : blocks)
    for (auto& byte : block) byte = static_cast<std::uint8_t>(random());
  SyntheticRun run{unroll_play_list(blocks, {1, 2, 2}), {}, start, 0, 0};
  const SpeakerModel model;
  run.capture.assign(static_cast<std::size_t>((start + 6) * RATE), 0.0);
  // Each play is rendered at its own place; between plays the level holds for held_ticks.
  const double tick = TICK_SECONDS * (1 + clock_error);
  double at = start;
  const auto& levels = run.recording.levels;
  std::vector<std::size_t> bounds = run.recording.play_starts;
  bounds.push_back(levels.size());
  for (std::size_t play = 0; play + 1 < bounds.size(); ++play) {
    const std::span<const std::uint8_t> part(levels.data() + bounds[play], bounds[play + 1] - bounds[play]);
    const double before = play == 0 ? -5000 : (levels[bounds[play] - 1] ? 5000 : -5000);
    const long first = static_cast<long>(std::floor(at * RATE));
    const auto rendered = render_speaker(model, part, {at, tick, before}, RATE, first,
                                         run.capture.size() - first);
    std::copy(rendered.begin(), rendered.end(), run.capture.begin() + first);
    at += (part.size() + (play + 2 < bounds.size() ? held_ticks : 0)) * tick;
  }
  run.played = at - start;
  const auto first = static_cast<std::size_t>(start * RATE), end = static_cast<std::size_t>((start + run.played) * RATE);
  double power = 0;
  for (std::size_t i = first; i < end; ++i) power += run.capture[i] * run.capture[i] / (end - first);
  const double deviation = std::sqrt(power) * std::pow(10, -noise_db / 20);
  run.snr_db = noise_db;
  std::normal_distribution<double> noise(0, deviation);
  for (std::size_t i = first - 100; i < run.capture.size(); ++i) run.capture[i] += noise(random);
  return run;
}

struct FitCase {
  const char* name;
  double start;
  double clock_error;
  int held_ticks;
  double polarity;  // -1: the capture has the levels inverted
};

class CaptureFit : public testing::TestWithParam<FitCase> {};

TEST_P(CaptureFit, FindsStartLengthAndNoise) {
  const FitCase& c = GetParam();
  SyntheticRun run = make_run(c.start, c.clock_error, c.held_ticks, 30);
  for (double& x : run.capture) x *= c.polarity;
  const SoundFit fit = fit_capture(run.capture, RATE, run.recording);
  EXPECT_NEAR(fit.start_seconds, run.start, 2e-6);
  EXPECT_NEAR(fit.played_seconds, run.played, 5e-6);
  EXPECT_NEAR(fit.snr_db, run.snr_db, 1.0);
}

INSTANTIATE_TEST_SUITE_P(Runs, CaptureFit,
                         testing::Values(FitCase{"exact", 0.73, 0, 0, 1},
                                         FitCase{"inverted", 0.73, 0, 0, -1},
                                         FitCase{"clock_slow", 1.2345678, 2e-4, 0, 1},
                                         FitCase{"clock_fast", 0.5, -2e-4, 0, 1},
                                         FitCase{"held_ticks", 0.31, 0, 3, 1}),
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

}  // namespace
