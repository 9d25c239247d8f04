// Sample rates as exact fractions of a hertz.
#pragma once

#include <cstdint>

namespace vexo::encode {

// A rate in Hz as an exact fraction, so that sample positions in two rates can be matched.
struct ExactRate {
  std::int64_t numerator;
  std::int64_t denominator = 1;

  constexpr double hz() const { return static_cast<double>(numerator) / static_cast<double>(denominator); }
};

}  // namespace vexo::encode
