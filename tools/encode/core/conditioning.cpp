// Normalising, compressing and driving the source before the one-bit decision.
#include "encode/core/conditioning.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "encode/core/filters.hpp"
#include "encode/core/recording_layout.hpp"
#include "math/portable_math.hpp"

namespace vexo::encode {
namespace {

constexpr double DETECT_ATTACK_S = 0.005;
constexpr double DETECT_RELEASE_S = 0.06;
constexpr double GAIN_LOOKAHEAD_S = 0.005;
constexpr double COMPRESS_REFERENCE_DB = -18.0;  // level the compressor leaves unchanged
constexpr double MAX_BOOST_DB = 20.0;
// Quiet parts are boosted only above this floor, fully from the knee: noise under the music
// is not raised.
constexpr double BOOST_FLOOR_DB = -65.0;
constexpr double BOOST_KNEE_DB = -50.0;

// Silence: 20 ms windows below both limits, lasting at least SILENCE_MIN_S.
constexpr double SILENCE_WINDOW_S = 0.02;
constexpr double SILENCE_ABSOLUTE_DB = -70.0;
constexpr double SILENCE_BELOW_PEAK_DB = 60.0;
constexpr double SILENCE_MIN_S = 0.2;
// The wave glides to the resting level over this time, so that stopping and starting do not
// thump (a step of the line's mean is a click).
constexpr double REST_GLIDE_S = 0.06;
constexpr double TARGET_LIMIT = 1.2;

constexpr double FADE_OUT_S = 1.0;

double to_db(double power) { return 10.0 * math::log10_of(std::max(power, 1e-20)); }
double one_pole(double seconds) { return math::exponential(-1.0 / (seconds * TICK_RATE_HZ)); }

std::vector<std::uint8_t> find_silence(const std::vector<float>& x, double peak) {
  const std::size_t n = x.size();
  const auto window = static_cast<std::size_t>(SILENCE_WINDOW_S * TICK_RATE_HZ);
  const double limit_db =
      std::max(SILENCE_ABSOLUTE_DB, 20.0 * math::log10_of(std::max(peak, 1e-10)) - SILENCE_BELOW_PEAK_DB);
  std::vector<std::uint8_t> quiet(n, 0);
  for (std::size_t start = 0; start < n; start += window) {
    const std::size_t end = std::min(n, start + window);
    double power = 0;
    for (std::size_t i = start; i < end; ++i) power += double(x[i]) * x[i];
    if (to_db(power / double(end - start)) < limit_db)
      std::fill(quiet.begin() + long(start), quiet.begin() + long(end), 1);
  }
  // Only long quiet stretches count as silence; short gaps stay part of the sound.
  const auto min_run = static_cast<std::size_t>(SILENCE_MIN_S * TICK_RATE_HZ);
  for (std::size_t i = 0; i < n;) {
    std::size_t j = i;
    while (j < n && quiet[j] == quiet[i]) ++j;
    if (quiet[i] && j - i < min_run) std::fill(quiet.begin() + long(i), quiet.begin() + long(j), 0);
    i = j;
  }
  return quiet;
}

// Gain in dB for a detected level, rising towards the reference from both sides.
double compressor_gain_db(double level_db, double ratio) {
  double gain = (COMPRESS_REFERENCE_DB - level_db) * (1.0 - 1.0 / ratio);
  if (gain > 0) {
    const double allowed = std::clamp((level_db - BOOST_FLOOR_DB) / (BOOST_KNEE_DB - BOOST_FLOOR_DB), 0.0, 1.0);
    gain = std::min(gain, MAX_BOOST_DB) * allowed;
  }
  return gain;
}

// Levels are judged on `heard`, the source as the playback path lets it through, so that bass
// the speaker cannot play does not hold the gain down.
void compress(std::vector<float>& x, const std::vector<float>& heard, double ratio) {
  if (ratio <= 1.0) return;
  const std::size_t n = x.size();
  const double attack = one_pole(DETECT_ATTACK_S), release = one_pole(DETECT_RELEASE_S);
  std::vector<float> gain(n);
  double envelope = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double power = double(heard[i]) * heard[i];
    const double pole = power > envelope ? attack : release;
    envelope = pole * envelope + (1.0 - pole) * power;
    // The envelope is a mean square; +3 dB reads a sine's RMS as its peak level.
    gain[i] = static_cast<float>(math::ten_to(compressor_gain_db(to_db(envelope) + 3.0, ratio) / 20.0));
  }
  // The gain is applied a little early so it is already down when a loud onset arrives.
  const auto lookahead = static_cast<std::size_t>(GAIN_LOOKAHEAD_S * TICK_RATE_HZ);
  for (std::size_t i = 0; i < n; ++i) x[i] *= gain[std::min(n - 1, i + lookahead)];
}

// Weight 0..1 of the resting level: 1 in silence and beyond both ends, gliding to 0 away from it.
std::vector<float> rest_weight(const std::vector<std::uint8_t>& hold) {
  const std::size_t n = hold.size();
  const double glide = REST_GLIDE_S * TICK_RATE_HZ;
  std::vector<double> distance(n, std::numeric_limits<double>::infinity());
  double d = 0;  // the stream's start counts as rest
  for (std::size_t i = 0; i < n; ++i) {
    d = hold[i] == REST ? 0.0 : d + 1.0;
    distance[i] = d;
  }
  d = 0;  // and so does its end
  for (std::size_t i = n; i-- > 0;) {
    d = hold[i] == REST ? 0.0 : d + 1.0;
    distance[i] = std::min(distance[i], d);
  }
  std::vector<float> weight(n);
  for (std::size_t i = 0; i < n; ++i) weight[i] = static_cast<float>(std::max(0.0, 1.0 - distance[i] / glide));
  return weight;
}

double peak_of(const std::vector<float>& x) {
  float peak = 0;
  for (float v : x) peak = std::max(peak, std::abs(v));
  return peak;
}

}  // namespace

Target condition(const std::vector<float>& samples, const ConditionSettings& settings) {
  Target target;
  target.wave = samples;
  std::vector<float>& x = target.wave;
  std::vector<float> heard = FilterChain(playback_model(TICK_RATE_HZ)).apply(samples);
  const double peak = peak_of(heard);
  target.hold = find_silence(heard, peak);

  if (peak > 0) {
    const double gain = math::ten_to(settings.gain_db / 20.0) / peak;
    for (float& v : x) v = static_cast<float>(v * gain);
    for (float& v : heard) v = static_cast<float>(v * gain);
  }
  compress(x, heard, settings.compression_ratio);

  double power = 0;
  std::size_t sounding = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (target.hold[i]) continue;
    power += double(x[i]) * x[i];
    ++sounding;
  }
  const double drive = power > 0 ? settings.drive_rms / std::sqrt(power / double(sounding)) : 0.0;

  const std::vector<float> rest = rest_weight(target.hold);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double driven = std::clamp(x[i] * drive, -TARGET_LIMIT, TARGET_LIMIT);
    x[i] = static_cast<float>(driven * (1.0 - rest[i]) - rest[i]);
    if (target.hold[i] == 0 && rest[i] > 0) target.hold[i] = GLIDE;
  }
  return target;
}

LengthFit fit_to_length(std::vector<float>& samples, std::size_t length, double rate_hz) {
  LengthFit fit;
  if (samples.size() <= length) {
    fit.padded = length - samples.size();
    samples.resize(length, 0.0f);
    return fit;
  }
  fit.cut = samples.size() - length;
  samples.resize(length);
  const auto fade = std::min(length, static_cast<std::size_t>(FADE_OUT_S * rate_hz));
  for (std::size_t i = 0; i < fade; ++i) samples[length - 1 - i] *= static_cast<float>(double(i) / double(fade));
  return fit;
}

}  // namespace vexo::encode
