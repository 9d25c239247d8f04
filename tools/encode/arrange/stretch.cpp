// Pitch-keeping stretch by overlap-add: see stretch.hpp.
#include "encode/arrange/stretch.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <stdexcept>

#include "math/portable_math.hpp"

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
  // `count` input samples from `from`, zero outside the input: in place where they can be.
  std::vector<float> scratch_reference(STEP), scratch_candidates(2 * REACH + STEP);
  auto samples = [&](std::int64_t from, std::int64_t count, std::vector<float>& scratch) -> const float* {
    if (from >= 0 && from + count <= size) return input.data() + from;
    for (std::int64_t j = 0; j < count; ++j) scratch[static_cast<std::size_t>(j)] = static_cast<float>(at(from + j));
    return scratch.data();
  };
  std::int64_t previous = 0;
  double previous_map = 0;
  const auto frames = static_cast<std::int64_t>(length) / STEP + 2;
  for (std::int64_t k = 0; k < frames; ++k) {
    const double t = static_cast<double>(k * STEP);
    const double mapped = map_at(knots, t);
    const auto nominal = static_cast<std::int64_t>(std::floor(mapped + 0.5));
    std::int64_t centre = nominal;
    // Beside an inner knot the window is taken at its own place, no search: there the output is
    // the input at the map's own place, so that a join made there meets its other side in step.
    bool at_knot = false;
    for (std::size_t i = 1; i + 1 < knots.size(); ++i) at_knot = at_knot || std::abs(knots[i].output - t) < WINDOW;
    if (k > 0 && !at_knot) {
      const std::int64_t natural = previous + STEP;
      if (mapped - previous_map == static_cast<double>(STEP) && std::abs(natural - nominal) <= REACH) {
        centre = natural;  // no stretch here: the input runs on as it is
      } else {
        // The window whose first half best matches what the previous window's second half
        // continues into, by normalised correlation: every other offset on every other sample
        // first, then the offsets beside the best of those on every sample, a quarter of the
        // work of trying them all.
        const float* reference = samples(natural - STEP, STEP, scratch_reference);
        const float* candidates = samples(nominal - REACH - STEP, 2 * REACH + STEP, scratch_candidates);
        auto fit = [&](std::int64_t d, std::int64_t stride) {
          const float* x = candidates + (d + REACH);
          double product = 0, energy = 0;
          for (std::int64_t j = 0; j < STEP; j += stride) {
            const double v = x[j];
            product += static_cast<double>(reference[j]) * v;
            energy += v * v;
          }
          return product / std::sqrt(energy + 1e-12);
        };
        double best = -HUGE_VAL;
        std::int64_t coarse = 0;
        for (std::int64_t d = -REACH; d <= REACH; d += 2) {
          if (const double score = fit(d, 2); score > best) {
            best = score;
            coarse = d;
          }
        }
        best = -HUGE_VAL;
        for (std::int64_t d = std::max(-REACH, coarse - 1); d <= std::min(REACH, coarse + 1); ++d) {
          if (const double score = fit(d, 1); score > best) {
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
