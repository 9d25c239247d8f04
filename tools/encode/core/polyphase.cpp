// The polyphase windowed-sinc converter to the tick rate.
#include "encode/core/polyphase.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "encode/core/parallel.hpp"
#include "math/portable_math.hpp"

namespace vexo::encode {
namespace {

constexpr double PI = 3.14159265358979323846;
// Positions between two input samples are rounded to 1/PHASES of a sample: at 6 kHz and
// 44.1 kHz that is a timing error worth -62 dB, far below a one-bit stream's noise.
constexpr std::int64_t PHASES = 512;
// The filter reaches this many output samples to each side: a transition band of about a
// tenth of the output's Nyquist frequency.
constexpr double REACH_OUTPUT_SAMPLES = 24;
// Cutoff (-6 dB) as a share of the lower rate's Nyquist frequency.
constexpr double CUTOFF = 0.92;
// Kaiser window shape: about 70 dB of stop-band rejection.
constexpr double KAISER_BETA = 7.0;
constexpr std::size_t LANES = 8;  // taps summed side by side, so the sum vectorises
constexpr std::size_t PIECE = 1 << 16;

// The modified Bessel function I0 by its series.
double bessel_i0(double x) {
  const double q = x * x / 4;
  double term = 1, sum = 1;
  for (int k = 1; k < 40; ++k) {
    term *= q / double(k * k);
    sum += term;
  }
  return sum;
}

struct Table {
  std::size_t taps;                 // per phase, a multiple of LANES
  std::int64_t reach;               // input samples before the position the first tap sits at
  std::vector<float> coefficients;  // (PHASES + 1) rows of taps
};

Table make_table(double scale) {
  Table t;
  const double half_width = REACH_OUTPUT_SAMPLES / scale;  // in input samples
  t.reach = static_cast<std::int64_t>(std::ceil(half_width));
  t.taps = (static_cast<std::size_t>(2 * t.reach + 1) + LANES - 1) / LANES * LANES;
  t.coefficients.assign(static_cast<std::size_t>(PHASES + 1) * t.taps, 0.0f);
  const double cutoff = scale * CUTOFF;  // cycles per input sample, times 2
  const double window_norm = bessel_i0(KAISER_BETA);
  for (std::int64_t p = 0; p <= PHASES; ++p) {
    // Row p serves positions p / PHASES past an input sample; tap j sits at input j - reach.
    const double frac = double(p) / double(PHASES);
    std::vector<double> h(t.taps, 0.0);
    double sum = 0;
    for (std::size_t j = 0; j < std::size_t(2 * t.reach + 1); ++j) {
      const double d = double(std::int64_t(j) - t.reach) - frac;
      const double r = d / half_width;
      if (r <= -1.0 || r >= 1.0) continue;
      const double sinc = d == 0 ? 1.0 : math::sine(PI * cutoff * d) / (PI * cutoff * d);
      h[j] = sinc * bessel_i0(KAISER_BETA * std::sqrt(1.0 - r * r)) / window_norm;
      sum += h[j];
    }
    // Each row passes DC exactly.
    for (std::size_t j = 0; j < t.taps; ++j) t.coefficients[std::size_t(p) * t.taps + j] = float(h[j] / sum);
  }
  return t;
}

}  // namespace

std::vector<float> convert_rate(const std::vector<float>& samples, ExactRate from, ExactRate to) {
  // Output sample g sits at input position g * down / up.
  const std::int64_t up = to.numerator * from.denominator;
  const std::int64_t down = to.denominator * from.numerator;
  if (up <= 0 || down <= 0) throw std::invalid_argument("convert_rate: rates must be positive");
  const Table table = make_table(std::min(1.0, double(up) / double(down)));
  const auto in_size = static_cast<std::int64_t>(samples.size());
  const std::int64_t out_size = in_size * up / down;
  std::vector<float> out(static_cast<std::size_t>(out_size));

  // The input with room for the filter's reach on both sides.
  std::vector<float> padded(samples.size() + 2 * std::size_t(table.reach) + table.taps, 0.0f);
  std::copy(samples.begin(), samples.end(), padded.begin() + table.reach);

  const std::size_t pieces = (std::size_t(out_size) + PIECE - 1) / PIECE;
  parallel_for(pieces, [&](std::size_t k) {
    const std::int64_t last = std::min<std::int64_t>(out_size, std::int64_t((k + 1) * PIECE));
    for (std::int64_t g = std::int64_t(k * PIECE); g < last; ++g) {
      const std::int64_t whole = g * down / up;
      const std::int64_t rest = g * down - whole * up;  // position past `whole`, in 1/up samples
      const std::int64_t phase = (rest * PHASES + up / 2) / up;
      const float* x = &padded[std::size_t(whole)];  // padded[whole + reach] is input[whole]
      const float* h = &table.coefficients[std::size_t(phase) * table.taps];
      float lane[LANES] = {};
      for (std::size_t j = 0; j < table.taps; j += LANES) {
        for (std::size_t l = 0; l < LANES; ++l) lane[l] += h[j + l] * x[j + l];
      }
      float sum = 0;
      for (float v : lane) sum += v;
      out[std::size_t(g)] = sum;
    }
  });
  return out;
}

}  // namespace vexo::encode
