// The listener model: the speaker models' and the ear's responses, and what the measure hears.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "encode/core/encoder.hpp"
#include "encode/core/presets.hpp"
#include "encode/core/quantize.hpp"
#include "encode/core/speaker_model.hpp"
#include "encode/measures/listener.hpp"
#include "material/test_material.hpp"

namespace vexo::encode {
namespace {

struct ResponseCase {
  Speaker speaker;
  double hz;
  double low_db, high_db;  // the response lies in [low, high]
};

class SpeakerResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(SpeakerResponse, LiesWhereTheModelPutsIt) {
  const auto [speaker, hz, low, high] = GetParam();
  const double db = response_db(speaker_filter(speaker, RENDER_RATE_HZ), hz, RENDER_RATE_HZ);
  EXPECT_GE(db, low);
  EXPECT_LE(db, high);
}

INSTANTIATE_TEST_SUITE_P(
    Models, SpeakerResponse,
    ::testing::Values(
        // The emulator's pair: flat mid band, -3 dB at both corners, 18 dB an octave beyond.
        ResponseCase{Speaker::Emulator, 1000, -0.1, 0.1}, ResponseCase{Speaker::Emulator, 120, -3.3, -2.7},
        ResponseCase{Speaker::Emulator, 4300, -3.3, -2.7}, ResponseCase{Speaker::Emulator, 12'000, -60, -24},
        // The small cone: little bass, a bright case ring, a soft top.
        ResponseCase{Speaker::SmallCone, 100, -40, -20}, ResponseCase{Speaker::SmallCone, 2500, 3, 7},
        ResponseCase{Speaker::SmallCone, 7000, -4, 2}, ResponseCase{Speaker::SmallCone, 16'000, -30, -10},
        // The bare line: flat.
        ResponseCase{Speaker::Bare, 50, 0, 0}, ResponseCase{Speaker::Bare, 6200, 0, 0}),
    [](const auto& info) {
      return std::string(SPEAKERS[std::size_t(info.param.speaker)].name == "small-cone" ? "SmallCone"
                         : info.param.speaker == Speaker::Emulator                      ? "Emulator"
                                                                                        : "Bare") +
             std::to_string(int(info.param.hz)) + "Hz";
    });

struct EarCase {
  const char* name;
  double (*curve)(double);
  double hz;
  double expected, tolerance;
};

class Ear : public ::testing::TestWithParam<EarCase> {};

// Published values: the A curve's table (IEC 61672), the critical-band rate (Zwicker's table),
// the threshold in quiet (most sensitive near 3-4 kHz, rising steeply at both ends).
TEST_P(Ear, MatchesThePublishedCurve) {
  const EarCase& c = GetParam();
  EXPECT_NEAR(c.curve(c.hz), c.expected, c.tolerance) << c.name << " at " << c.hz << " Hz";
}

INSTANTIATE_TEST_SUITE_P(
    Curves, Ear,
    ::testing::Values(EarCase{"AWeighting", a_weighting_db, 1000, 0.0, 0.05},
                      EarCase{"AWeighting", a_weighting_db, 100, -19.1, 0.1},
                      EarCase{"AWeighting", a_weighting_db, 10'000, -2.5, 0.1},
                      EarCase{"AWeighting", a_weighting_db, 20'000, -9.3, 0.1}, EarCase{"Bark", bark, 1000, 8.5, 0.1},
                      EarCase{"Bark", bark, 4000, 17.3, 0.3}, EarCase{"Quiet", threshold_in_quiet_db, 3300, -5, 2},
                      EarCase{"Quiet", threshold_in_quiet_db, 100, 23, 2},
                      EarCase{"Quiet", threshold_in_quiet_db, 16'000, 62, 8}),
    [](const auto& info) { return std::string(info.param.name) + std::to_string(int(info.param.hz)) + "Hz"; });

TEST(Ear, SpreadingFallsFasterBelowTheMaskerThanAbove) {
  EXPECT_NEAR(spreading_db(0), 0, 0.5);
  EXPECT_LT(spreading_db(-2), spreading_db(2));  // masking reaches further up than down
  EXPECT_LT(spreading_db(-2), -25);
  EXPECT_GT(spreading_db(2), -25);
}

std::vector<float> tone(double hz, double amplitude, std::size_t n) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i)
    x[i] = float(amplitude * std::sin(2 * std::numbers::pi * hz * double(i) / TICK_RATE_HZ));
  return x;
}

constexpr std::size_t ONE_SECOND = 12'429;

// A reference that is the bits themselves is heard perfectly, images of the square wave
// included, because the reference is held for a tick the same way.
TEST(Listen, TheStreamItselfHasNoNoise) {
  const std::vector<float> target = tone(700, 0.8, ONE_SECOND);
  const BitStream bits = quantize(Method::SigmaDelta, target, {});
  std::vector<float> levels(bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) levels[i] = bits[i] ? 1.0f : -1.0f;
  for (const SpeakerInfo& s : SPEAKERS) {
    const Hearing h = listen(levels, bits, s.speaker);
    EXPECT_LT(h.noise_to_mask_db, -60) << s.name;
    EXPECT_EQ(h.a_weighted_snr_db, 35) << s.name;
  }
}

// The same bits carry a tune and a 6 kHz whistle. Judged against the tune alone the whistle is
// noise, judged against both it is not: the difference is clear on the bare line and through
// the small cone, and least through the emulator's 4.3 kHz low-pass.
TEST(Listen, AWhistleIsHeardAsTheSpeakerLetsItThrough) {
  const std::vector<float> tune = tone(500, 0.6, ONE_SECOND);
  const std::vector<float> whistle = tone(6000, 0.4, ONE_SECOND);
  std::vector<float> both(tune.size());
  for (std::size_t i = 0; i < tune.size(); ++i) both[i] = tune[i] + whistle[i];
  const BitStream bits = quantize(Method::SigmaDelta, both, {});
  std::vector<double> penalty;
  for (Speaker speaker : {Speaker::Bare, Speaker::SmallCone, Speaker::Emulator}) {
    penalty.push_back(listen(tune, bits, speaker).noise_to_mask_db - listen(both, bits, speaker).noise_to_mask_db);
  }
  EXPECT_GT(penalty[0], 3.0) << "bare";
  EXPECT_GT(penalty[1], 3.0) << "small cone";
  EXPECT_LT(penalty[2], std::min(penalty[0], penalty[1]) - 1.0) << "emulator";
}

// A stream that drops the sound is not forgiven: the lost tone is judged against the masking of
// what is played, nothing but the threshold in quiet, so a still line under a tone 14 dB under
// full swing scores as the tone's loss is heard, far above 0 dB.
TEST(Listen, ALostSoundIsHeard) {
  const std::vector<float> quiet_tone = tone(500, 0.2, 2 * ONE_SECOND);
  const BitStream still(quiet_tone.size(), false);
  for (const SpeakerInfo& s : SPEAKERS)
    EXPECT_GT(listen(quiet_tone, still, s.speaker).noise_to_mask_db, 30.0) << s.name;
}

// Every frame counts, a pause too: the stream plays the reference exactly while it sounds, and
// through a second's pause, where the reference rests, noise is heard against nothing but the
// threshold in quiet.
TEST(Listen, NoiseInAPauseIsHeard) {
  BitStream quiet_pause = quantize(Method::SigmaDelta, tone(700, 0.6, 3 * ONE_SECOND), {});
  std::fill(quiet_pause.begin() + ONE_SECOND, quiet_pause.begin() + 2 * ONE_SECOND, false);
  std::vector<float> reference(quiet_pause.size());
  for (std::size_t i = 0; i < reference.size(); ++i) reference[i] = quiet_pause[i] ? 1.0f : -1.0f;
  BitStream noisy_pause = quiet_pause;
  for (std::size_t i = ONE_SECOND; i < 2 * ONE_SECOND; ++i) noisy_pause[i] = (i * 7919 / 13) % 3 == 0;
  for (const SpeakerInfo& s : SPEAKERS) {
    const double quiet = listen(reference, quiet_pause, s.speaker).noise_to_mask_db;
    EXPECT_LT(quiet, -60) << s.name;
    EXPECT_GT(listen(reference, noisy_pause, s.speaker).noise_to_mask_db, 20.0) << s.name;
  }
}

// The cone's travel: a stream that is the reference itself moves it exactly as far; one that plays
// the same tone but drifts to one side for a tenth of a second in every half second moves it much
// further, though the tone is still there.
TEST(Excursion, AStreamHeldToOneSideMovesTheConeFurther) {
  const std::vector<float> target = tone(300, 0.6, 2 * ONE_SECOND);
  const BitStream played = quantize(Method::SigmaDelta, target, {});
  std::vector<float> itself(played.size());
  for (std::size_t i = 0; i < played.size(); ++i) itself[i] = played[i] ? 1.0f : -1.0f;
  EXPECT_NEAR(excursion_db(itself, played), 0.0, 0.01);
  BitStream drifting = played;
  for (std::size_t i = 0; i < drifting.size(); ++i) drifting[i] = drifting[i] || i % (ONE_SECOND / 2) < ONE_SECOND / 10;
  EXPECT_GT(excursion_db(target, drifting), excursion_db(target, played) + 3.0);
  EXPECT_THROW(excursion_db(target, BitStream(10)), std::invalid_argument);
}

TEST(Listen, TheNyquistPatternIsAllHighOnTheBareLine) {
  BitStream alternating(ONE_SECOND);
  for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 == 1;
  const Hearing h = listen(tone(300, 0.5, ONE_SECOND), alternating, Speaker::Bare);
  EXPECT_GT(h.high_share, 0.99);
}

TEST(Listen, RefusesMismatchedOrTooShortInput) {
  EXPECT_THROW(listen(std::vector<float>(100), BitStream(99), Speaker::Bare), std::invalid_argument);
  EXPECT_THROW(listen(std::vector<float>(100), BitStream(100), Speaker::Bare), std::invalid_argument);
}

// Both presets aim at what the listener hears: on music, far less of what the small cone plays
// lies at 5 kHz and above than with the whistle weight the in-band measure favoured, and the
// noise is less audible under every speaker model (that tuning without the floor, as it was
// tuned). The two presets are not the same encoding.
TEST(Presets, QuietTheWhistleAndSoundBetterThanTheInBandTuning) {
  const std::vector<float> source = to_tick_rate(synthetic_music(4.0, 44'100), 0);
  EncodeOptions in_band;
  in_band.trellis.whistle_weight = 0.3;
  in_band.trellis.dc_weight = 3.0;
  in_band.trellis.noise_tilt = 0.5;
  in_band.trellis.mask_depth = 0.0;
  in_band.trellis.plain_floor = false;
  const BitStream before = encode_samples(source, in_band);
  std::vector<BitStream> streams;
  for (Preset preset : {Preset::Speech, Preset::Music}) {
    streams.push_back(encode_samples(source, preset_options(preset)));
    EXPECT_LT(listen(source, streams.back(), Speaker::SmallCone).high_share,
              0.3 * listen(source, before, Speaker::SmallCone).high_share);
    for (const SpeakerInfo& s : SPEAKERS) {
      EXPECT_LT(listen(source, streams.back(), s.speaker).noise_to_mask_db,
                listen(source, before, s.speaker).noise_to_mask_db - 3.0)
          << s.name;
    }
  }
  EXPECT_NE(streams[0], streams[1]);
}

// Electronic music over a sub-bass: a sine stepping between 55 and 82 Hz, a saw lead and short
// noise hats. Through the emulator and the small cone, which play almost none of the bass, the
// search without its floor is heard as worse than the plain threshold; with it, never.
std::vector<float> sub_bass_clip(double seconds, int rate_hz) {
  std::vector<float> x(static_cast<std::size_t>(seconds * rate_hz));
  std::uint32_t noise = 12345;
  double bass_phase = 0, lead_phase = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = double(i) / rate_hz;
    const int beat = int(t * 4);  // 4 a second
    const double bass_hz = (beat / 4) % 2 == 0 ? 55.0 : 82.4;
    const double lead_hz = std::array{440.0, 523.3, 659.3, 587.3}[std::size_t(beat % 4)];
    bass_phase += bass_hz / rate_hz;
    lead_phase += lead_hz / rate_hz;
    noise = noise * 1664525u + 1013904223u;
    const double since_beat = t * 4 - beat;
    const double hat = since_beat < 0.1 ? (double(noise >> 8) / double(1u << 24) - 0.5) * (1 - since_beat / 0.1) : 0;
    const double saw = 2 * (lead_phase - std::floor(lead_phase)) - 1;
    x[i] = float(0.6 * std::sin(2 * std::numbers::pi * bass_phase) + 0.15 * saw + 0.3 * hat);
  }
  return x;
}

TEST(Floor, ASubBassIsNotEncodedWorseThanTheThreshold) {
  const std::vector<float> source = to_tick_rate({sub_bass_clip(8.0, 44'100), 44'100}, 0);
  EncodeOptions plain;
  plain.method = Method::Threshold;
  const BitStream threshold = encode_samples(source, plain);
  EncodeOptions without;
  without.trellis.plain_floor = false;
  const BitStream searched = encode_samples(source, without);
  const BitStream floored = encode_samples(source, {});
  bool search_lost = false;
  for (const SpeakerInfo& s : SPEAKERS) {
    const double limit = listen(source, threshold, s.speaker).noise_to_mask_db;
    search_lost = search_lost || listen(source, searched, s.speaker).noise_to_mask_db > limit;
    EXPECT_LE(listen(source, floored, s.speaker).noise_to_mask_db, limit) << s.name;
  }
  EXPECT_TRUE(search_lost) << "the clip no longer shows what the floor is for";
}

}  // namespace
}  // namespace vexo::encode
