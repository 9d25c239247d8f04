// Elementary functions that give the same bits under every C library: the encoder's output is
// compared byte for byte between the native build and the WebAssembly one, and glibc's and
// emscripten's exp, log, pow, log10 and tan differ in the last bit for some arguments. Each is
// built only from the four arithmetic operations, floor, fmod, frexp and ldexp, which IEEE 754 and C
// define exactly. Accurate to a few units in the last place; not correctly rounded.
#pragma once

#include <cmath>
#include <numbers>

namespace vexo::math {

namespace portable_detail {

// ln 2 in two parts, the first with its low bits clear, so that k * LN2_HIGH is exact for the
// exponents a double has (Cody and Waite's reduction).
constexpr double LN2_HIGH = 0x1.62e42fefa3800p-1;
constexpr double LN2_LOW = 0x1.ef35793c76730p-45;

}  // namespace portable_detail

// e^x. Below the smallest double it gives 0, above the largest, infinity.
inline double exponential(double x) {
  using namespace portable_detail;
  if (std::isnan(x)) return x;
  if (x > 710) return HUGE_VAL;
  if (x < -746) return 0;
  // x = k ln 2 + r, |r| <= ln 2 / 2; e^r by its Taylor series, whose 17th term is below 1e-19.
  const double k = std::floor(x / std::numbers::ln2 + 0.5);
  const double r = (x - k * LN2_HIGH) - k * LN2_LOW;
  constexpr int TERMS = 17;
  double sum = 1;
  for (int n = TERMS; n >= 1; --n) sum = 1 + sum * r / n;
  return std::ldexp(sum, static_cast<int>(k));
}

// The natural logarithm of x > 0; -infinity for 0, NaN below.
inline double logarithm(double x) {
  using namespace portable_detail;
  if (!(x > 0)) return x == 0 ? -HUGE_VAL : NAN;
  if (std::isinf(x)) return x;
  int exponent = 0;
  double m = std::frexp(x, &exponent);  // x = m * 2^exponent, m in [0.5, 1)
  if (m < std::numbers::sqrt2 / 2) {
    m *= 2;
    --exponent;
  }
  // ln m = 2 atanh(s) with s = (m - 1) / (m + 1), |s| < 0.172: the odd series to s^27.
  const double s = (m - 1) / (m + 1), s2 = s * s;
  constexpr int LAST_ODD = 27;
  double sum = 0;
  for (int n = LAST_ODD; n >= 1; n -= 2) sum = 1.0 / n + sum * s2;
  return (exponent * LN2_HIGH + 2 * s * sum) + exponent * LN2_LOW;
}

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
