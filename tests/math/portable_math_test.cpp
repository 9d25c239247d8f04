// The portable elementary functions against the C library's, over the ranges the cores use them
// in and at their edges: within a few units in the last place.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "math/portable_math.hpp"

namespace vexo::math {
namespace {

struct Range {
  const char* name;
  std::function<double(double)> ours;
  std::function<double(double)> libm;
  double from, to;
  bool logarithmic;  // arguments spread evenly in their logarithm
  double max_ulps;
};

// The relative difference, in units of the last place of the C library's result.
double ulps(double ours, double expected) {
  return std::abs(ours - expected) / (std::numeric_limits<double>::epsilon() * std::abs(expected));
}

TEST(PortableMath, CloseToTheCLibrary) {
  const Range ranges[] = {
      {"exp of poles and levels", exponential, [](double x) { return std::exp(x); }, -700, 700, false, 2},
      {"exp near zero", exponential, [](double x) { return std::exp(x); }, -1e-3, 1e-3, false, 2},
      {"log of powers", logarithm, [](double x) { return std::log(x); }, 1e-300, 1e300, true, 2},
      {"log near one", logarithm, [](double x) { return std::log(x); }, 0.9, 1.1, false, 2},
      {"log10 of powers", log10_of, [](double x) { return std::log10(x); }, 1e-20, 1e4, true, 4},
      // The product x ln 10 is rounded before the exponential, which multiplies its error by x ln 10.
      {"10^x of decibels", ten_to, [](double x) { return std::pow(10.0, x); }, -10, 10, false, 32},
      // Towards pi / 2 the cosine's relative error grows as the cosine falls.
      {"sin before any reduction", sine, [](double x) { return std::sin(x); }, 1e-6, 1.5, false, 4},
      {"tan of prewarped corners", tangent, [](double x) { return std::tan(x); }, 1e-6, 1.5, false, 16},
  };
  constexpr int STEPS = 20'000;
  for (const Range& r : ranges) {
    double worst = 0;
    for (int i = 0; i <= STEPS; ++i) {
      const double t = static_cast<double>(i) / STEPS;
      const double x = r.logarithmic ? r.from * std::pow(r.to / r.from, t) : r.from + (r.to - r.from) * t;
      const double expected = r.libm(x);
      if (expected == 0) continue;
      worst = std::max(worst, ulps(r.ours(x), expected));
    }
    EXPECT_LE(worst, r.max_ulps) << r.name;
  }
}

// The rate converter's sinc reaches a few hundred radians; the reduction into [-pi/2, pi/2]
// costs a few units in the last place of 2 pi, so the error is bounded in absolute terms.
TEST(PortableMath, SineAfterReductionIsCloseInAbsoluteTerms) {
  double worst = 0;
  for (double x = -400; x <= 400; x += 0.0123) worst = std::max(worst, std::abs(sine(x) - std::sin(x)));
  EXPECT_LE(worst, 1e-13);
  EXPECT_EQ(sine(0), 0);
}

TEST(PortableMath, Edges) {
  EXPECT_EQ(exponential(0), 1);
  EXPECT_EQ(exponential(-800), 0);
  EXPECT_EQ(exponential(800), HUGE_VAL);
  EXPECT_TRUE(std::isnan(exponential(NAN)));
  EXPECT_EQ(logarithm(1), 0);
  EXPECT_EQ(logarithm(0), -HUGE_VAL);
  EXPECT_TRUE(std::isnan(logarithm(-1)));
  EXPECT_EQ(logarithm(HUGE_VAL), HUGE_VAL);
  EXPECT_NEAR(logarithm(std::numeric_limits<double>::denorm_min()), std::log(std::numeric_limits<double>::denorm_min()),
              1e-12);
  EXPECT_EQ(tangent(0), 0);
  EXPECT_DOUBLE_EQ(ten_to(2), 100);
}

// The batched forms must give each value the bits the single one does, whichever lane it falls
// in and whatever its neighbours are: the edge cases among ordinary values, at every offset and
// over lengths that leave lanes over.
TEST(PortableMath, BatchesGiveTheSingleValuesBits) {
  struct Batch {
    const char* name;
    void (*batch)(std::span<double>);
    double (*single)(double);
    std::vector<double> edges;
  };
  const Batch batches[] = {
      {"exponentials", exponentials, exponential, {NAN, 710, 711, -746, -747, HUGE_VAL, -HUGE_VAL, 0, -0.0}},
      {"logarithms", logarithms, logarithm, {NAN, 0, -0.0, -1, HUGE_VAL, std::numeric_limits<double>::denorm_min(), 1}},
  };
  const auto same_bits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  for (const Batch& b : batches) {
    for (std::size_t length = 0; length < 20; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        for (const double edge : b.edges) {
          std::vector<double> values(length);
          for (std::size_t i = 0; i < length; ++i) values[i] = 0.37 * double(i) + 0.011;
          values[at] = edge;
          std::vector<double> batched = values;
          b.batch(batched);
          for (std::size_t i = 0; i < length; ++i) {
            EXPECT_TRUE(same_bits(batched[i], b.single(values[i])))
                << b.name << " of " << values[i] << " at " << i << " of " << length;
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace vexo::math
