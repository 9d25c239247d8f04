// The picture converter's exact cube root, exponential and sRGB table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "picture/colour.hpp"
#include "picture/exact_math.hpp"

using namespace vexo::picture;

namespace {

struct RootCase {
  float x, root;
};

// Exact cubes, signs, far ends of the exponent range and the values that pass through.
TEST(CubeRoot, KnownValues) {
  for (const RootCase& c : {RootCase{1, 1}, RootCase{8, 2}, RootCase{27, 3}, RootCase{0.125f, 0.5f}, RootCase{-64, -4},
                            RootCase{0x1p-147f, 0x1p-49f}, RootCase{0x1p126f, 0x1p42f}, RootCase{HUGE_VALF, HUGE_VALF},
                            RootCase{-HUGE_VALF, -HUGE_VALF}})
    EXPECT_EQ(cube_root(c.x), c.root) << c.x;
  EXPECT_TRUE(std::signbit(cube_root(-0.0f)));
  EXPECT_EQ(cube_root(0.0f), 0.0f);
  EXPECT_TRUE(std::isnan(cube_root(std::numeric_limits<float>::quiet_NaN())));
}

// Correct rounding over every exponent: the result is the float nearest the long double root
// (which is good to 64 bits, far finer than the float's half ulp).
TEST(CubeRoot, CorrectlyRoundedAcrossTheRange) {
  long mismatches = 0;
  for (int exponent = -149; exponent <= 127; ++exponent)
    for (int step = 0; step < 4096; ++step) {
      const float x = std::ldexp(1.0f + step / 4096.0f, exponent);
      if (!std::isfinite(x) || x == 0) continue;
      const long double exact = cbrtl(static_cast<long double>(x));
      const float got = cube_root(x);
      const long double error = std::fabs(static_cast<long double>(got) - exact);
      const long double other =
          std::fabs(static_cast<long double>(std::nextafter(got, got < exact ? HUGE_VALF : 0.0f)) - exact);
      if (error > other) ++mismatches;
    }
  EXPECT_EQ(mismatches, 0);
}

// The Gaussian kernel sums to one and is symmetric, and the exponential it is built on stays
// within 1e-12 of libm's over the range kernels use.
TEST(Exponential, MatchesLibmAndMakesANormalisedKernel) {
  for (double t = 0; t >= -60; t -= 0.37) EXPECT_NEAR(vexo::math::exponential(t) / std::exp(t), 1.0, 1e-12) << t;
  for (double sigma : {0.3, 1.2, 2.7, 13.5}) {
    const std::vector<float> k = gaussian_kernel(sigma);
    double sum = 0;
    for (size_t i = 0; i < k.size(); ++i) {
      sum += k[i];
      EXPECT_EQ(k[i], k[k.size() - 1 - i]);
    }
    EXPECT_NEAR(sum, 1.0, 1e-6) << sigma;
    EXPECT_EQ(k.size(), 2 * static_cast<size_t>(std::ceil(3 * sigma)) + 1);
  }
}

// The 8-bit sRGB table is the sRGB curve: the ends, the straight segment, and a mid value.
TEST(SrgbTable, FollowsTheCurve) {
  EXPECT_EQ(SRGB8_TO_LINEAR[0], 0.0f);
  EXPECT_EQ(SRGB8_TO_LINEAR[255], 1.0f);
  EXPECT_FLOAT_EQ(SRGB8_TO_LINEAR[10], 10 / 255.0f / 12.92f);
  for (int v = 11; v < 256; ++v) EXPECT_NEAR(SRGB8_TO_LINEAR[v], std::pow((v / 255.0 + 0.055) / 1.055, 2.4), 1e-7) << v;
  for (int v = 1; v < 256; ++v) EXPECT_GT(SRGB8_TO_LINEAR[v], SRGB8_TO_LINEAR[v - 1]);
}

}  // namespace
