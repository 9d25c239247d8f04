// The least-squares gain and delay that match a stream as played to its source, shared by the
// in-band quality measure and the listener measure.
#pragma once

#include <cstddef>
#include <limits>
#include <vector>

namespace vexo::encode {

struct GainFit {
  double gain = 0;
  std::ptrdiff_t delay = 0;                                   // samples `out` lags `ref` by
  double reference_power = 0;                                 // of ref[lo, hi)
  double residual = std::numeric_limits<double>::infinity();  // power left after the best fit
};

// For each delay of d * step samples, d from -max_steps to max_steps, the gain that best maps
// out onto ref[lo, hi) by least squares; the delay that leaves the least. out must reach
// max_steps * step samples past both ends of [lo, hi). A silent out fits with gain 0.
template <typename Sample>
GainFit fit_gain_and_delay(const std::vector<Sample>& ref, const std::vector<Sample>& out, std::size_t lo,
                           std::size_t hi, int max_steps, std::ptrdiff_t step) {
  GainFit fit;
  for (std::size_t i = lo; i < hi; ++i) fit.reference_power += double(ref[i]) * ref[i];
  for (int d = -max_steps; d <= max_steps; ++d) {
    const std::ptrdiff_t shift = d * step;
    double cross = 0, own = 0;
    for (std::size_t i = lo; i < hi; ++i) {
      const double y = out[std::size_t(std::ptrdiff_t(i) + shift)];
      cross += ref[i] * y;
      own += y * y;
    }
    if (own <= 0) continue;
    if (const double residual = fit.reference_power - cross * cross / own; residual < fit.residual) {
      fit.residual = residual;
      fit.gain = cross / own;
      fit.delay = shift;
    }
  }
  return fit;
}

}  // namespace vexo::encode
