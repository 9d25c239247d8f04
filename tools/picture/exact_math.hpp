// Functions whose results must be the same bits under every C library (the converter's output
// is compared across builds). Each is built only from the four arithmetic operations, nextafter
// and the formats' bits, which IEEE 754 specifies exactly; libm's cbrt and exp may differ in
// the last bit.
// The Gaussian's exponential is lib/math's, which the encoder shares.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "math/portable_math.hpp"

namespace vexo::picture {

namespace exact_math_detail {

// The same bits as another type (std::bit_cast, which not every C++ library here has yet).
template <class To, class From>
To same_bits(const From& from) {
  static_assert(sizeof(To) == sizeof(From));
  To to;
  std::memcpy(&to, &from, sizeof to);
  return to;
}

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
  // x = m * 2^exponent, m in [0.5, 4) and the exponent a multiple of 3, read off the bits of x
  // as a double (where even the smallest float is normal).
  const uint64_t bits = exact_math_detail::same_bits<uint64_t>(static_cast<double>(x));
  int exponent = static_cast<int>(bits >> 52) - 1022;
  const int rest = ((exponent % 3) + 3) % 3;
  const double m =
      exact_math_detail::same_bits<double>((bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1022} << 52)) * (1 << rest);
  exponent -= rest;
  // Halley's steps from a straight-line guess good to 15 %; two reach 7e-12 of the root.
  double y = 0.7 + 0.25 * m;
  for (int i = 0; i < 2; ++i) {
    const double cube = y * y * y;
    y = y * (cube + 2 * m) / (2 * cube + m);
  }
  y *= exact_math_detail::same_bits<double>(static_cast<uint64_t>(1023 + exponent / 3) << 52);  // exact
  float r = static_cast<float>(y);
  // y is within 2^-36 of the root, so unless it lies that close to a midpoint between r and a
  // neighbour, the root rounds to r as well.
  const uint32_t r_bits = exact_math_detail::same_bits<uint32_t>(r);
  const double below = (static_cast<double>(r) + exact_math_detail::same_bits<float>(r_bits - 1)) / 2;  // exact
  const double above = (static_cast<double>(r) + exact_math_detail::same_bits<float>(r_bits + 1)) / 2;
  const double margin = y * 0x1p-36;
  if (y - below > margin && above - y > margin) return r;
  // Otherwise decide exactly: the float nearest the true root is the one whose rounding interval
  // holds it: compare x with the cubes of the midpoints to the neighbours (no midpoint's cube
  // equals a float).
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
