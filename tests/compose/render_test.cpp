// The synthesiser's rendering: notes sound at their pitch and only while written, at the master level.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "compose/render.hpp"
#include "compose/score.hpp"

using namespace vexo::compose;

namespace {

constexpr int RATE = 44100;

// Power of one frequency over a span of samples (Goertzel).
double power_at(const std::vector<float>& samples, std::size_t first, std::size_t count, double frequency) {
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / RATE);
  double s1 = 0.0, s2 = 0.0;
  for (std::size_t i = first; i < first + count; ++i) {
    const double s0 = samples[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

TEST(Render, NoteSoundsAtItsPitchAndOnlyWhileWritten) {
  // One bar at 120: a4 for two beats (1 s), then silence.
  const Score score = parse_score("tempo 120\nvoice lead tone duty=0.5\nsection a bars=1\nlead a4/2 r/2\n");
  const auto samples = render_score(score, RATE);
  ASSERT_EQ(samples.size(), std::size_t(2 * RATE));

  const std::size_t span = RATE / 2;  // the middle half second of the note
  const double at_pitch = power_at(samples, RATE / 4, span, 440.0);
  for (double neighbour : {415.3, 466.16, 220.0, 880.0})
    EXPECT_GT(at_pitch, 100.0 * power_at(samples, RATE / 4, span, neighbour)) << neighbour;

  // A square wave has odd harmonics only: its third is strong, its second absent.
  EXPECT_GT(power_at(samples, RATE / 4, span, 1320.0), 100.0 * power_at(samples, RATE / 4, span, 880.0));

  float tail = 0.0f;
  for (std::size_t i = RATE + RATE / 10; i < samples.size(); ++i) tail = std::max(tail, std::fabs(samples[i]));
  EXPECT_LT(tail, 1e-3f) << "sound after the note and its release";
}

TEST(Render, FillsTheScoreLengthAtTheMasterPeak) {
  const Score score = parse_score(
      "tempo 120\nlength 3\nvoice drums kit\nvoice bass tone\nsection a bars=1\n"
      "drums k/4 s/4 h/4 o/4\nbass a3/1\n");
  const auto samples = render_score(score, RATE);
  ASSERT_EQ(samples.size(), std::size_t(3 * RATE));
  float peak = 0.0f;
  for (float s : samples) peak = std::max(peak, std::fabs(s));
  EXPECT_NEAR(peak, MASTER_PEAK, 1e-4);
  for (std::size_t i = 2 * RATE + RATE / 2; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0.0f) << i;
}

}  // namespace
