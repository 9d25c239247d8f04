// The encoder end to end on made-up sounds: silence, tones and music, length and preview.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "encode/core/conditioning.hpp"
#include "encode/core/encoder.hpp"
#include "encode/core/masking.hpp"
#include "encode/core/sound_preview.hpp"
#include "fixtures.hpp"
#include "material/test_material.hpp"

namespace vexo::encode {
namespace {

using testing::heard;
using testing::power_at;

MonoSound sound_of(std::vector<float> samples, int rate_hz) {
  MonoSound sound;
  sound.samples = std::move(samples);
  sound.rate_hz = rate_hz;
  return sound;
}

// True when bits[first, last) never changes level.
bool constant(const BitStream& bits, std::size_t first, std::size_t last) {
  return std::all_of(bits.begin() + long(first), bits.begin() + long(last), [&](bool b) { return b == bits[first]; });
}

std::string method_name(Method method) {
  switch (method) {
    case Method::Trellis: return "Trellis";
    case Method::SigmaDelta: return "SigmaDelta";
    case Method::Threshold: return "Threshold";
  }
  return "";
}

struct SilenceCase {
  const char* name;
  double level;  // amplitude of the white noise standing in for silence
};

class Silence : public ::testing::TestWithParam<SilenceCase> {};

TEST_P(Silence, HoldsTheLineReleasedInEveryBlock) {
  std::vector<float> quiet(5 * 44'100);
  unsigned seed = 1;
  for (float& v : quiet) {
    seed = seed * 1'103'515'245u + 12'345u;
    v = static_cast<float>(GetParam().level * ((seed >> 8) / double(1u << 24) * 2.0 - 1.0));
  }
  for (Method method : {Method::Trellis, Method::SigmaDelta, Method::Threshold}) {
    EncodeOptions options;
    options.method = method;
    const EncodedRecording r = encode_recording(sound_of(quiet, 44'100), options);
    for (std::size_t b = 0; b < BLOCK_COUNT; ++b) {
      EXPECT_TRUE(std::all_of(r.blocks[b].begin(), r.blocks[b].end(), [](std::uint8_t v) { return v == 0; }))
          << GetParam().name << ", " << method_name(method) << ", block " << b + 1;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Silence,
                         ::testing::Values(SilenceCase{"digital zero", 0.0}, SilenceCase{"noise at -80 dBFS", 1e-4}),
                         [](const auto& info) {
                           return info.index == 0 ? "DigitalZero" : "NoiseAt80dBBelowFullScale";
                         });

TEST(Silence, GapBetweenTonesIsOneLevelAndTheTonesAreNot) {
  std::vector<float> x = testing::sine(440, 1.0, 44'100, 0.8);
  x.resize(x.size() + 2 * 44'100, 0.0f);  // two seconds of silence
  const std::vector<float> tail = testing::sine(440, 1.0, 44'100, 0.8);
  x.insert(x.end(), tail.begin(), tail.end());
  const BitStream bits = encode_samples(to_tick_rate(sound_of(x, 44'100), 0), EncodeOptions{});
  const auto at = [](double seconds) { return static_cast<std::size_t>(seconds * TICK_RATE_HZ); };
  EXPECT_TRUE(constant(bits, at(1.1), at(2.9)));
  EXPECT_FALSE(bits[at(1.5)]) << "silence rests with the line released";
  EXPECT_FALSE(constant(bits, at(0.2), at(0.9)));
  EXPECT_FALSE(constant(bits, at(3.1), at(3.8)));
}

// Where a sound stops for silence, the line glides to rest over 60 ms: the share of driven ticks
// falls as the wave's mean does, with no run of pulses (a click) or sudden drop (a thump) on the
// way.
TEST(Silence, TheLineGlidesToRestWithoutABurst) {
  std::vector<float> x = testing::sine(220, 1.5, 44'100, 0.9);
  x.resize(x.size() + 44'100, 0.0f);
  const BitStream bits = encode_samples(to_tick_rate(sound_of(x, 44'100), 0), EncodeOptions{});
  std::size_t rest = bits.size();
  while (rest > 0 && !bits[rest - 1]) --rest;
  ASSERT_GT(bits.size() - rest, std::size_t(0.5 * TICK_RATE_HZ)) << "the silence rests";
  // Driven share in 4 ms windows over the last 48 ms before the rest.
  constexpr std::size_t WINDOW = 50, WINDOWS = 12;
  std::vector<double> share;
  for (std::size_t start = rest - WINDOWS * WINDOW; start < rest; start += WINDOW) {
    share.push_back(double(std::count(bits.begin() + long(start), bits.begin() + long(start + WINDOW), true)) / WINDOW);
  }
  EXPECT_LT(*std::max_element(share.begin(), share.end()), 0.75) << "no burst";
  EXPECT_LT(share.back() + share[WINDOWS - 2], share[0] + share[1]) << "sparser towards the rest";
  EXPECT_GT(share[WINDOWS - 3] + share[WINDOWS - 2], 0.0) << "no sudden drop";
}

// The trellis's bits for a sound (SOUND samples of a 300 Hz tone), then `before_glide` (still
// sound, not silence), then the wave's mean gliding from the sound's to rest, then silence.
constexpr std::size_t SOUND = 6000;
BitStream sound_then_glide_to_rest(const std::vector<float>& before_glide) {
  constexpr std::size_t GLIDE_LENGTH = 746, QUIET = 2000;
  std::vector<float> target = testing::sine(300, double(SOUND) / TICK_RATE_HZ, int(TICK_RATE_HZ), 0.8);
  target.resize(SOUND);
  std::vector<std::uint8_t> hold(SOUND, 0);
  target.insert(target.end(), before_glide.begin(), before_glide.end());
  hold.insert(hold.end(), before_glide.size(), 0);
  for (std::size_t i = 0; i < GLIDE_LENGTH; ++i) {
    target.push_back(-float(i) / float(GLIDE_LENGTH));
    hold.push_back(GLIDE);
  }
  target.insert(target.end(), QUIET, -1.0f);
  hold.insert(hold.end(), QUIET, REST);
  return quantize(Method::Trellis, target, hold);
}

long driven(const BitStream& bits, std::size_t from, std::size_t to) {
  return std::count(bits.begin() + long(from), bits.begin() + long(to), true);
}

// A line already at rest when a glide to rest begins has no step left to smooth: it stays at
// rest through the glide instead of pulsing to follow the wave's mean down from the sound's.
TEST(Silence, ALineAlreadyAtRestStaysThereThroughTheGlide) {
  constexpr std::size_t STILL = 600;
  // The wave at the resting level: nothing to play.
  const BitStream bits = sound_then_glide_to_rest(std::vector<float>(STILL, -1.0f));
  EXPECT_GT(driven(bits, 0, SOUND), long(SOUND / 4)) << "the sound plays";
  EXPECT_EQ(driven(bits, SOUND + STILL / 2, bits.size()), 0) << "the line stays at rest";
}

// Where the sound fades to too little to play before it stops, the line is held still at the
// resting level, not driven: held driven, the glide to rest would have to carry it the full
// swing down in pulses playing against silence.
TEST(Silence, AFaintTailRestsBeforeTheGlide) {
  constexpr std::size_t FAINT = 3000;
  // The last faint notes: a tone at a fiftieth of the sound's level, too little to play.
  std::vector<float> faint = testing::sine(450, double(FAINT) / TICK_RATE_HZ, int(TICK_RATE_HZ), 0.016);
  faint.resize(FAINT);
  const BitStream bits = sound_then_glide_to_rest(faint);
  EXPECT_GT(driven(bits, 0, SOUND), long(SOUND / 4)) << "the sound plays";
  EXPECT_EQ(driven(bits, SOUND + FAINT / 2, SOUND + FAINT), 0) << "the faint tail rests";
  EXPECT_EQ(driven(bits, SOUND + FAINT, bits.size()), 0) << "no pulses in the glide";
}

struct ToneCase {
  double hz;
  Method method;
  double refine = 0;  // share searched again by the second pass
};

class FullScaleTone : public ::testing::TestWithParam<ToneCase> {};

// The loudest frequency heard, searched on a 5 Hz grid over the playback band.
TEST_P(FullScaleTone, IsHeardAtItsOwnFrequency) {
  const auto [hz, method, refine] = GetParam();
  EncodeOptions options;
  options.method = method;
  options.trellis.refine_share = refine;
  const BitStream bits =
      encode_samples(to_tick_rate(sound_of(testing::sine(hz, 2.0, 44'100, 1.0), 44'100), 0), options);
  std::vector<double> y = heard(bits);
  // Leave out the glides at both ends.
  y = std::vector<double>(y.begin() + 2000, y.end() - 2000);
  double peak_hz = 0, peak = 0;
  for (double f = 150; f <= 4200; f += 5) {
    if (const double p = power_at(y, f, TICK_RATE_HZ); p > peak) {
      peak = p;
      peak_hz = f;
    }
  }
  EXPECT_NEAR(peak_hz, hz, 5.0);
  // Most of what is heard is the tone itself.
  double total = 0;
  for (double v : y) total += v * v;
  EXPECT_GT(2.0 * peak / (total / double(y.size())), 0.5);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, FullScaleTone,
                         ::testing::Values(ToneCase{440, Method::Trellis}, ToneCase{1000, Method::Trellis},
                                           ToneCase{2500, Method::Trellis}, ToneCase{440, Method::SigmaDelta},
                                           ToneCase{1000, Method::Threshold}, ToneCase{440, Method::Trellis, 1.0},
                                           ToneCase{2500, Method::Trellis, 1.0}),
                         [](const auto& info) {
                           return method_name(info.param.method) + std::to_string(int(info.param.hz)) + "Hz" +
                                  (info.param.refine > 0 ? "SecondPass" : "");
                         });

TEST(DcBalance, MusicKeepsTheLineNearHalfDrivenInEverySecond) {
  const BitStream bits = encode_samples(to_tick_rate(synthetic_music(20.0, 44'100), 0), EncodeOptions{});
  const auto second = static_cast<std::size_t>(TICK_RATE_HZ);
  // Skip the first and last second, where the line glides from and to rest.
  for (std::size_t start = second; start + 2 * second <= bits.size(); start += second) {
    const auto ones = std::count(bits.begin() + long(start), bits.begin() + long(start + second), true);
    const double share = double(ones) / double(second);
    EXPECT_GT(share, 0.4) << "second starting at " << start / second;
    EXPECT_LT(share, 0.6) << "second starting at " << start / second;
  }
}

TEST(LengthFit, PadsWithSilenceOrCutsWithAFadeOut) {
  std::vector<float> short_one(100, 0.5f);
  const LengthFit padded = fit_to_length(short_one, 250, 100.0);
  EXPECT_EQ(padded.padded, 150u);
  EXPECT_EQ(padded.cut, 0u);
  ASSERT_EQ(short_one.size(), 250u);
  EXPECT_EQ(short_one[99], 0.5f);
  EXPECT_EQ(short_one[100], 0.0f);

  std::vector<float> long_one(500, 0.5f);
  const LengthFit cut = fit_to_length(long_one, 300, 100.0);
  EXPECT_EQ(cut.cut, 200u);
  EXPECT_EQ(cut.padded, 0u);
  ASSERT_EQ(long_one.size(), 300u);
  EXPECT_EQ(long_one[199], 0.5f);  // before the last second
  EXPECT_LT(long_one[250], 0.5f);  // fading
  EXPECT_EQ(long_one[299], 0.0f);  // faded out
}

// Runs of about 8 ms ring the playback model's high-pass, so each swing lands on the last
// one's undershoot: the loudest thing a block can hold. The preview must still not clip.
TEST(Preview, LowSquareWaveIsLoudButNotClipped) {
  std::array<Block, BLOCK_COUNT> blocks;
  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) {
    blocks[b].resize(BLOCK_BYTES[b]);
    for (std::size_t i = 0; i < blocks[b].size(); ++i) blocks[b][i] = (i / 8) % 2 ? 0x00 : 0xFF;
  }
  const std::vector<float> preview = render_preview(blocks);
  float peak = 0;
  for (float v : preview) peak = std::max(peak, std::abs(v));
  EXPECT_LT(peak, 0.99f);
  EXPECT_GT(peak, 0.8f);
}

// The preview plays the line as a speaker does, held for whole ticks: a square wave of eight
// ticks (1,553.6 Hz) is heard with the image of the tick rate above it (12,429 - 1,553.6 Hz),
// which no sound at the tick rate could hold.
TEST(Preview, CarriesTheSquareWavesImagesAboveTheTickRatesNyquist) {
  std::array<Block, BLOCK_COUNT> blocks;
  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) blocks[b].assign(BLOCK_BYTES[b], 0xF0);
  const std::vector<float> preview = render_preview(blocks);
  const std::vector<double> second(preview.begin() + PREVIEW_RATE_HZ, preview.begin() + 2 * PREVIEW_RATE_HZ);
  const double tone_hz = TICK_RATE_HZ / 8;
  const double tone = power_at(second, tone_hz, PREVIEW_RATE_HZ);
  const double image = power_at(second, TICK_RATE_HZ - tone_hz, PREVIEW_RATE_HZ);
  EXPECT_GT(image, 1e-3 * tone);
  EXPECT_LT(image, tone);
}

// A quiet sound the search cannot follow closely must not turn into the pattern alternating
// every tick (a 6.2 kHz whistle on a real speaker), and must still be heard, also where the
// second pass searches again with its masking weighting (which forgives a sound's loss).
TEST(QuietSound, IsNotReplacedByTheNyquistWhistle) {
  const std::vector<float> quiet = testing::sine(500, 1.0, int(TICK_RATE_HZ), 0.2);
  for (const double refine : {0.0, 1.0}) {
    TrellisSettings settings;
    settings.refine_share = refine;
    const BitStream bits = quantize(Method::Trellis, quiet, {}, settings);
    std::size_t changes = 0;
    for (std::size_t i = 1; i < bits.size(); ++i) changes += bits[i] != bits[i - 1];
    EXPECT_LT(double(changes) / double(bits.size()), 0.7) << "second pass " << refine;
    const std::vector<double> y = testing::heard(bits);
    EXPECT_GT(testing::power_at(y, 500, TICK_RATE_HZ), 0.25 * 0.2 * 0.2 / 4)
        << "the tone is heard, second pass " << refine;
  }
}

// The noise-to-mask ratio of each frame of `bits`, as the masking analysis hears it against the
// sound in the target (nothing where the line rests) at the level `fitted` plays it.
std::vector<double> frame_noise(const Target& target, const BitStream& fitted, const BitStream& bits, std::size_t hop) {
  const auto line = [](const BitStream& b) {
    std::vector<float> played(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) played[i] = b[i] ? 1.0f : -1.0f;
    return played;
  };
  std::vector<float> sound = target.wave;
  for (std::size_t i = 0; i < sound.size(); ++i) {
    if (target.hold[i] == REST) sound[i] = 0.0f;
  }
  const NoiseToMask masking(sound, hop, line(fitted), 0, bits.size());
  const std::vector<float> played = line(bits);
  std::vector<double> ratios(masking.frames());
  for (std::size_t f = 0; f < ratios.size(); ++f) ratios[f] = masking.ratio(played, f);
  return ratios;
}

// The linear mean, as the listener measure takes it: the loudest frames weigh most.
double mean_of(const std::vector<double>& ratios, const std::vector<std::size_t>& frames) {
  double sum = 0;
  for (const std::size_t f : frames) sum += ratios[f];
  return sum / double(frames.size());
}

// The second pass changes the stream only in the share of it that it searches again, and there
// the noise heard falls: it starts from the first pass's memory and ends on its bits, so no join
// adds a click that the frames across it would hear.
TEST(SecondPass, LowersTheLoudestNoiseAndChangesOnlyWhatItSearches) {
  const std::vector<float> source = to_tick_rate(synthetic_music(6.0, 44'100), 0);
  const Target target = condition(source, {});
  TrellisSettings settings;
  settings.refine_share = 0;
  settings.plain_floor = false;  // the second pass alone
  const BitStream first = quantize(Method::Trellis, target.wave, target.hold, settings);
  settings.refine_share = 0.25;
  const BitStream second = quantize(Method::Trellis, target.wave, target.hold, settings);
  ASSERT_EQ(first.size(), second.size());

  // Changed stretches of the length the pass searches, counted on a grid of that length.
  constexpr std::size_t STRETCH = 2 * MASK_HOP;
  std::vector<bool> changed(first.size() / STRETCH + 1, false);
  for (std::size_t i = 0; i < first.size(); ++i) changed[i / STRETCH] = changed[i / STRETCH] || first[i] != second[i];
  const auto stretches = double(std::count(changed.begin(), changed.end(), true));
  EXPECT_GT(stretches, 0.0);
  // A searched stretch may straddle two cells of the grid.
  EXPECT_LE(stretches, 2 * 0.25 * double(changed.size()));

  const std::vector<double> before = frame_noise(target, first, first, STRETCH);
  const std::vector<double> after = frame_noise(target, first, second, STRETCH);
  std::vector<std::size_t> frames(before.size());
  for (std::size_t f = 0; f < frames.size(); ++f) frames[f] = f;
  std::sort(frames.begin(), frames.end(), [&](std::size_t a, std::size_t b) { return before[a] > before[b]; });
  const std::vector<std::size_t> loudest(frames.begin(), frames.begin() + long(frames.size() / 4));
  EXPECT_LT(mean_of(after, loudest), mean_of(before, loudest));
  EXPECT_LT(mean_of(after, frames), mean_of(before, frames));
  // Not one frame is heard much worse.
  for (const std::size_t f : frames) EXPECT_LT(after[f], 1.5 * before[f]) << "frame " << f;
}

// The pieces the search is cut into for the cores are fixed, so the result is the same on one.
TEST(SecondPass, GivesTheSameBitsOnOneCoreAsOnAll) {
  const std::vector<float> source = to_tick_rate(synthetic_music(25.0, 44'100), 0);
  EncodeOptions options;
  options.trellis.refine_share = 0.1;
  const BitStream all = encode_samples(source, options);
  limit_cores(1);
  const BitStream one = encode_samples(source, options);
  limit_cores(0);
  EXPECT_TRUE(all == one);
}

}  // namespace
}  // namespace vexo::encode
