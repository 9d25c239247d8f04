// Pitch-keeping stretch by overlap-add: see stretch.hpp.
#include "stretch.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

#include "portable_math.hpp"

namespace vexo::encode {
namespace {

// Windows of 41 ms at the tick rate, long enough for a bass note's period, taken every half
// window; each may move up to 3.9 ms from where the map puts it to find the best fit, which a
// stretch of a few per cent (10 samples a step) leaves plenty of room for.
constexpr std::int64_t WINDOW = 512, STEP = WINDOW / 2, REACH = 48;

double map_at(const std::vector<StretchKnot>& knots, double t) {
  std::size_t i = 1;
  while (i + 1 < knots.size() && knots[i].output < t) ++i;
  const StretchKnot& a = knots[i - 1];
  const StretchKnot& b = knots[i];
  if (b.output <= a.output) return b.input;
  return a.input + (t - a.output) * (b.input - a.input) / (b.output - a.output);
}

}  // namespace

std::vector<float> stretch(const std::vector<float>& input, const std::vector<StretchKnot>& knots, std::size_t length) {
  if (knots.size() < 2) throw std::invalid_argument("a stretch needs two knots at least");
  const auto size = static_cast<std::int64_t>(input.size());
  auto at = [&](std::int64_t i) {
    return i >= 0 && i < size ? static_cast<double>(input[static_cast<std::size_t>(i)]) : 0.0;
  };
  std::vector<double> window(WINDOW);
  for (std::int64_t j = 0; j < WINDOW; ++j) {
    const double s = vexo::math::sine(std::numbers::pi * static_cast<double>(j) / WINDOW);
    window[static_cast<std::size_t>(j)] = s * s;
  }
  std::vector<double> sum(length, 0.0), weight(length, 0.0);
  std::vector<double> reference(STEP);
  std::int64_t previous = 0;
  double previous_map = 0;
  const auto frames = static_cast<std::int64_t>(length) / STEP + 2;
  for (std::int64_t k = 0; k < frames; ++k) {
    const double t = static_cast<double>(k * STEP);
    const double mapped = map_at(knots, t);
    const auto nominal = static_cast<std::int64_t>(std::floor(mapped + 0.5));
    std::int64_t centre = nominal;
    if (k > 0) {
      const std::int64_t natural = previous + STEP;
      if (mapped - previous_map == static_cast<double>(STEP) && std::abs(natural - nominal) <= REACH) {
        centre = natural;  // no stretch here: the input runs on as it is
      } else {
        // The window whose first half best matches what the previous window's second half
        // continues into, by normalised correlation.
        for (std::int64_t j = 0; j < STEP; ++j) reference[static_cast<std::size_t>(j)] = at(natural - STEP + j);
        double energy = 0;
        for (std::int64_t j = 0; j < STEP; ++j)
          energy += at(nominal - REACH - STEP + j) * at(nominal - REACH - STEP + j);
        double best = -HUGE_VAL;
        for (std::int64_t d = -REACH; d <= REACH; ++d) {
          const std::int64_t from = nominal + d - STEP;
          if (d > -REACH) energy += at(from + STEP - 1) * at(from + STEP - 1) - at(from - 1) * at(from - 1);
          double product = 0;
          for (std::int64_t j = 0; j < STEP; ++j) product += reference[static_cast<std::size_t>(j)] * at(from + j);
          const double score = product / std::sqrt(std::max(energy, 0.0) + 1e-12);
          if (score > best) {
            best = score;
            centre = nominal + d;
          }
        }
      }
    }
    for (std::int64_t j = 0; j < WINDOW; ++j) {
      const std::int64_t out = k * STEP - STEP + j;
      if (out < 0 || out >= static_cast<std::int64_t>(length)) continue;
      const double w = window[static_cast<std::size_t>(j)];
      sum[static_cast<std::size_t>(out)] += w * at(centre - STEP + j);
      weight[static_cast<std::size_t>(out)] += w;
    }
    previous = centre;
    previous_map = mapped;
  }
  std::vector<float> output(length);
  for (std::size_t i = 0; i < length; ++i) output[i] = weight[i] > 1e-9 ? static_cast<float>(sum[i] / weight[i]) : 0.0f;
  return output;
}

}  // namespace vexo::encode
