// Mixing the score's voices into the piece and levelling it.
#include "compose/render.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

#include "compose/synth.hpp"

namespace vexo::compose {
namespace {

constexpr double SPEAKER_LOW_CUT = 120.0;  // Hz; a PC speaker gives nothing below this
constexpr double DRIVE = 1.6;              // soft saturation: evens out peaks, keeps the level up
constexpr std::uint32_t NOISE_SEED = 0x5eed1234u;

void remove_lows(std::vector<float>& samples, int rate) {
  // Second-order high-pass (two one-pole stages): energy the speaker cannot play would only
  // take level away from what it can.
  const double coefficient = std::exp(-2.0 * std::numbers::pi * SPEAKER_LOW_CUT / rate);
  for (int stage = 0; stage < 2; ++stage) {
    double low = 0.0;
    for (auto& sample : samples) {
      low = sample + coefficient * (low - sample);
      sample = float(sample - low);
    }
  }
}

}  // namespace

std::vector<float> render_score(const Score& score, int rate) {
  const auto frames = std::size_t(std::llround(score.length * rate));
  std::vector<float> mix(frames, 0.0f);
  for (std::size_t v = 0; v < score.voices.size(); ++v) {
    const auto voice = render_voice(score.voices[v], rate, frames, NOISE_SEED + std::uint32_t(v));
    std::transform(mix.begin(), mix.end(), voice.begin(), mix.begin(), std::plus<>{});
  }
  remove_lows(mix, rate);
  for (auto& sample : mix) sample = float(std::tanh(DRIVE * sample));
  const float peak = std::transform_reduce(
      mix.begin(), mix.end(), 0.0f, [](float a, float b) { return std::max(a, b); },
      [](float s) { return std::fabs(s); });
  if (peak > 0.0f)
    for (auto& sample : mix) sample *= float(MASTER_PEAK / peak);
  return mix;
}

}  // namespace vexo::compose
