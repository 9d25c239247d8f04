// Second-order filter sections and the speaker playback path built from them.
#include "encode/core/filters.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "math/portable_math.hpp"

namespace vexo::encode {
namespace {

// Turns corner frequencies into normalised biquad coefficients and runs or measures rows of them.
// The low and high passes share one path: the corner is warped by a tangent into k, and a section
// builder fills in the bilinear transform's result. The playback path joins four such sections,
// which a filter chain runs sample by sample with its own state, while the two response functions
// evaluate the same coefficients without running anything. Corners must lie below half the rate,
// where the tangent reaches its pole.
double prewarped(double corner_hz, double rate_hz) { return math::tangent(std::numbers::pi * corner_hz / rate_hz); }

Biquad first_order_section(Pass pass, double k) {
  const double norm = 1.0 / (1.0 + k);
  Biquad s;
  s.a1 = (k - 1.0) * norm;
  if (pass == Pass::Low) {
    s.b0 = s.b1 = k * norm;
  } else {
    s.b0 = norm;
    s.b1 = -norm;
  }
  return s;
}

// Low and high pass share their poles and differ only in the zeros. With k = 1 (corner at a
// quarter of the rate) and q = 1, norm is 1/3, so a1 = 0, a2 = 1/3 and the low pass gets b = 1/3,
// 2/3, 1/3: gain 1 at 0 Hz.
Biquad second_order_section(Pass pass, double k, double q) {
  const double norm = 1.0 / (1.0 + k / q + k * k);
  Biquad s;
  s.a1 = 2.0 * (k * k - 1.0) * norm;
  s.a2 = (1.0 - k / q + k * k) * norm;
  if (pass == Pass::Low) {
    s.b0 = k * k * norm;
    s.b1 = 2.0 * s.b0;
  } else {
    s.b0 = norm;
    s.b1 = -2.0 * norm;
  }
  s.b2 = s.b0;
  return s;
}

}  // namespace

std::vector<Biquad> butterworth3(Pass pass, double corner_hz, double rate_hz) {
  const double k = prewarped(corner_hz, rate_hz);
  // Butterworth third order: one real pole and a pole pair with Q = 1.
  return {first_order_section(pass, k), second_order_section(pass, k, 1.0)};
}

Biquad butterworth2(Pass pass, double corner_hz, double rate_hz) {
  return second_order_section(pass, prewarped(corner_hz, rate_hz), std::numbers::sqrt2 / 2.0);
}

Biquad second_order(Pass pass, double corner_hz, double q, double rate_hz) {
  return second_order_section(pass, prewarped(corner_hz, rate_hz), q);
}

Biquad first_order(Pass pass, double corner_hz, double rate_hz) {
  return first_order_section(pass, prewarped(corner_hz, rate_hz));
}

Biquad peaking(double centre_hz, double gain_db, double q, double rate_hz) {
  // Divided by 40, not 20, because the gain at the centre is a squared: 6 dB gives a = 1.413 and a
  // peak of 1.995.
  const double a = math::ten_to(gain_db / 40.0);
  const double w = 2.0 * std::numbers::pi * centre_hz / rate_hz;
  const double alpha = math::sine(w) / (2.0 * q);
  const double a0 = 1.0 + alpha / a;
  Biquad s;
  s.b0 = (1.0 + alpha * a) / a0;
  // Sine a quarter turn ahead is the cosine.
  s.b1 = -2.0 * math::sine(w + std::numbers::pi / 2) / a0;
  s.b2 = (1.0 - alpha * a) / a0;
  s.a1 = s.b1;
  s.a2 = (1.0 - alpha / a) / a0;
  return s;
}

double response_db(const std::vector<Biquad>& sections, double hz, double rate_hz) {
  const std::complex<double> z1 = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate_hz);
  const std::complex<double> z2 = z1 * z1;
  std::complex<double> h = 1.0;
  for (const Biquad& s : sections) h *= (s.b0 + s.b1 * z1 + s.b2 * z2) / (1.0 + s.a1 * z1 + s.a2 * z2);
  // The floor keeps the logarithm finite at an exact zero, such as a high pass at 0 Hz, which
  // reads -6000 dB.
  return 20.0 * std::log10(std::max(std::abs(h), 1e-300));
}

double power_response(const std::vector<Biquad>& sections, double hz, double rate_hz) {
  const double w = 2.0 * std::numbers::pi * hz / rate_hz;
  const double c1 = math::sine(w + std::numbers::pi / 2), s1 = math::sine(w);
  const double c2 = math::sine(2.0 * w + std::numbers::pi / 2), s2 = math::sine(2.0 * w);
  // |b0 + b1 z^-1 + b2 z^-2|^2 over the same of 1, a1, a2, at z = e^{jw}.
  const auto squared = [&](double p0, double p1, double p2) {
    // The imaginary part's sign is dropped, since squaring removes it.
    const double re = p0 + p1 * c1 + p2 * c2, im = p1 * s1 + p2 * s2;
    return re * re + im * im;
  };
  double gain = 1.0;
  for (const Biquad& s : sections) gain *= squared(s.b0, s.b1, s.b2) / squared(1.0, s.a1, s.a2);
  return gain;
}

std::vector<Biquad> playback_model(double rate_hz) {
  std::vector<Biquad> chain = butterworth3(Pass::High, PLAYBACK_HIGHPASS_HZ, rate_hz);
  const std::vector<Biquad> low = butterworth3(Pass::Low, PLAYBACK_LOWPASS_HZ, rate_hz);
  chain.insert(chain.end(), low.begin(), low.end());
  return chain;
}

// The state is sized from the member, already filled by then, because the parameter has been moved
// from.
FilterChain::FilterChain(std::vector<Biquad> sections) : sections_(std::move(sections)), state_(sections_.size()) {
  reset();
}

double FilterChain::process(double x) {
  for (std::size_t i = 0; i < sections_.size(); ++i) {
    const Biquad& s = sections_[i];
    auto& z = state_[i];
    const double y = s.b0 * x + z[0];
    // Must run before z[1] is overwritten: it needs the previous sample's value.
    z[0] = s.b1 * x - s.a1 * y + z[1];
    z[1] = s.b2 * x - s.a2 * y;
    x = y;
  }
  return x;
}

void FilterChain::reset() {
  for (auto& z : state_) z = {0.0, 0.0};
}

// State carries over between calls, so consecutive pieces filter as one signal; call reset()
// before an unrelated one.
std::vector<float> FilterChain::apply(std::span<const float> input) {
  std::vector<float> out(input.size());
  for (std::size_t i = 0; i < input.size(); ++i) out[i] = static_cast<float>(process(input[i]));
  return out;
}

}  // namespace vexo::encode
