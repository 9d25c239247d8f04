// Elementary functions that give the same bits under every C library: the encoder's output is
// compared byte for byte between the native build and the WebAssembly one, and glibc's and
// emscripten's exp, log, pow, log10 and tan differ in the last bit for some arguments. Each is
// built only from the four arithmetic operations, floor, fmod, frexp and ldexp, which IEEE 754 and C
// define exactly. Accurate to a few units in the last place; not correctly rounded.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>

namespace vexo::math {

namespace portable_detail {

// ln 2 in two parts, the first with its low bits clear, so that k * LN2_HIGH is exact for the
// exponents a double has (Cody and Waite's reduction).
constexpr double LN2_HIGH = 0x1.62e42fefa3800p-1;
constexpr double LN2_LOW = 0x1.ef35793c76730p-45;

}  // namespace portable_detail

// e^x of each of LANES values in place. Below the smallest double it gives 0, above the
// largest, infinity. The lanes' series run side by side, so that their divisions overlap; every
// lane takes the same operations as a single value would.
template <std::size_t LANES>
inline void exponential_lanes(double* xs) {
  using namespace portable_detail;
  std::array<double, LANES> r{}, sum{};
  std::array<int, LANES> k{};
  for (std::size_t i = 0; i < LANES; ++i) {
    // x = k ln 2 + r, |r| <= ln 2 / 2; e^r by its Taylor series, whose 17th term is below 1e-19.
    // Out of range, the lane's series runs on 0 and its result is set apart.
    const double x = xs[i];
    if (!(x >= -746 && x <= 710)) continue;
    const double whole = std::floor(x / std::numbers::ln2 + 0.5);
    r[i] = (x - whole * LN2_HIGH) - whole * LN2_LOW;
    k[i] = static_cast<int>(whole);
  }
  constexpr int TERMS = 17;
  sum.fill(1);
  for (int n = TERMS; n >= 1; --n) {
    for (std::size_t i = 0; i < LANES; ++i) sum[i] = 1 + sum[i] * r[i] / n;
  }
  for (std::size_t i = 0; i < LANES; ++i) {
    const double x = xs[i];
    xs[i] = std::isnan(x) ? x : x > 710 ? HUGE_VAL : x < -746 ? 0 : std::ldexp(sum[i], k[i]);
  }
}

inline double exponential(double x) {
  exponential_lanes<1>(&x);
  return x;
}

// The natural logarithm of each of LANES values in place, side by side as exponential_lanes
// runs them: -infinity for 0, NaN below.
template <std::size_t LANES>
inline void logarithm_lanes(double* xs) {
  using namespace portable_detail;
  std::array<double, LANES> s{}, s2{}, sum{};
  std::array<int, LANES> exponent{};
  for (std::size_t i = 0; i < LANES; ++i) {
    const double x = xs[i];
    if (!(x > 0) || std::isinf(x)) continue;
    double m = std::frexp(x, &exponent[i]);  // x = m * 2^exponent, m in [0.5, 1)
    if (m < std::numbers::sqrt2 / 2) {
      m *= 2;
      --exponent[i];
    }
    // ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172: the odd series to s^27.
    s[i] = (m - 1) / (m + 1);
    s2[i] = s[i] * s[i];
  }
  constexpr int LAST_ODD = 27;
  for (int n = LAST_ODD; n >= 1; n -= 2) {
    for (std::size_t i = 0; i < LANES; ++i) sum[i] = 1.0 / n + sum[i] * s2[i];
  }
  for (std::size_t i = 0; i < LANES; ++i) {
    const double x = xs[i];
    if (!(x > 0)) {
      xs[i] = x == 0 ? -HUGE_VAL : NAN;
    } else if (!std::isinf(x)) {
      xs[i] = (exponent[i] * LN2_HIGH + 2 * s[i] * sum[i]) + exponent[i] * LN2_LOW;
    }
  }
}

inline double logarithm(double x) {
  logarithm_lanes<1>(&x);
  return x;
}

// Each value of a span through lanes8 eight at a time, the rest through lanes1.
template <void (*lanes8)(double*), void (*lanes1)(double*)>
inline void each_in_lanes(std::span<double> xs) {
  constexpr std::size_t WIDE = 8;
  std::size_t i = 0;
  for (; i + WIDE <= xs.size(); i += WIDE) lanes8(xs.data() + i);
  for (; i < xs.size(); ++i) lanes1(xs.data() + i);
}

// e^x and ln x of every value in place, as exponential and logarithm give them, only faster.
inline void exponentials(std::span<double> xs) { each_in_lanes<exponential_lanes<8>, exponential_lanes<1>>(xs); }
inline void logarithms(std::span<double> xs) { each_in_lanes<logarithm_lanes<8>, logarithm_lanes<1>>(xs); }

inline double log10_of(double x) { return logarithm(x) / std::numbers::ln10; }

// 10^x, as decibels turn into gains.
inline double ten_to(double x) { return exponential(x * std::numbers::ln10); }

// sin x by its Taylor series after reduction to [-pi/2, pi/2], so that the rate converter's filter
// table is the same on every platform. Close in absolute terms; near the zeros past the first, the
// reduction's rounding leaves a larger relative error.
inline double sine(double x) {
  constexpr double PI = std::numbers::pi;
  x = std::fmod(x, 2 * PI);
  if (x > PI) x -= 2 * PI;
  if (x < -PI) x += 2 * PI;
  if (x > PI / 2) x = PI - x;
  if (x < -PI / 2) x = -PI - x;
  const double x2 = x * x;
  double term = x, sum = x;
  for (int k = 1; k < 12; ++k) {
    term *= -x2 / double((2 * k) * (2 * k + 1));
    sum += term;
  }
  return sum;
}

// tan x for |x| < pi / 2, as filter design prewarps corner frequencies: sine and cosine by their
// Taylor series (|x| < 1.58: terms past x^27 are below 1e-19).
inline double tangent(double x) {
  const double x2 = x * x;
  constexpr int LAST = 27;
  double sine = 0, cosine = 0;
  for (int n = LAST; n >= 3; n -= 2) sine = 1.0 - sine * x2 / (n * (n - 1));
  for (int n = LAST - 1; n >= 2; n -= 2) cosine = 1.0 - cosine * x2 / (n * (n - 1));
  return x * sine / cosine;
}

}  // namespace vexo::math
