// Functions whose results must be the same bits under every C library (the converter's output
// is compared across builds). Each is built only from frexp, ldexp and the four arithmetic
// operations, which IEEE 754 specifies exactly; libm's cbrt and exp may differ in the last bit.
// The Gaussian's exponential is lib/math's, which the encoder shares.
#pragma once

#include <cmath>
#include <vector>

#include "portable_math.hpp"

namespace vexo::picture {

namespace exact_math_detail {

// True when m * m * m > x, decided exactly; m has at most 25 significant bits and lies
// within a factor of two of cbrt(x), x a float.
inline bool cube_exceeds(double m, double x) {
  const double square = m * m;  // 50 bits: exact
  // Veltkamp's split of the square into 26 and 27 bits, so that each part times m is exact.
  constexpr double SPLITTER = 134217729.0;  // 2^27 + 1
  const double t = SPLITTER * square;
  const double high = t - (t - square), low = square - high;
  const double a = high * m, b = low * m;  // a + b is the cube, exactly
  // a is within a factor of two of x, so a - x is exact (Sterbenz); the rounded sum keeps its sign.
  return (a - x) + b > 0;
}

}  // namespace exact_math_detail

// The cube root, correctly rounded to float.
inline float cube_root(float x) {
  if (x == 0 || !std::isfinite(x)) return x;
  if (x < 0) return -cube_root(-x);
  int exponent = 0;
  double m = std::frexp(static_cast<double>(x), &exponent);  // x = m * 2^exponent, m in [0.5, 1)
  const int rest = ((exponent % 3) + 3) % 3;
  m = std::ldexp(m, rest);  // m in [0.5, 4), exponent now a multiple of 3
  exponent -= rest;
  // Newton's steps from a straight-line guess good to 15 %; six of them reach double precision.
  double y = 0.7 + 0.25 * m;
  for (int i = 0; i < 6; ++i) y -= (y * y * y - m) / (3 * y * y);
  float r = static_cast<float>(std::ldexp(y, exponent / 3));
  // The float nearest the true root is the one whose rounding interval holds it: compare x
  // with the cubes of the midpoints to the neighbours (no midpoint's cube equals a float).
  const double xd = x;
  for (int step = 0; step < 2; ++step) {
    const double up = std::nextafter(r, HUGE_VALF), down = std::nextafter(r, 0.0f);
    if (!exact_math_detail::cube_exceeds(r + (up - r) / 2, xd))
      r = static_cast<float>(up);
    else if (exact_math_detail::cube_exceeds(r - (r - down) / 2, xd))
      r = static_cast<float>(down);
    else
      break;
  }
  return r;
}

// A Gaussian of `sigma` samples, three sigmas each side, summing to one.
inline std::vector<float> gaussian_kernel(double sigma) {
  const int reach = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> weights;
  double sum = 0;
  for (int i = -reach; i <= reach; ++i) sum += weights.emplace_back(math::exponential(-i * i / (2 * sigma * sigma)));
  std::vector<float> kernel;
  for (double w : weights) kernel.push_back(static_cast<float>(w / sum));
  return kernel;
}

}  // namespace vexo::picture
