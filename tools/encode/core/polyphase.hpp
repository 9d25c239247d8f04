// The conversion of the source to the tick rate: a windowed-sinc low-pass evaluated at each
// output sample's position, from a table of filter phases. It is several times faster than a
// general converter at this ratio, and its table is built with plain arithmetic only, so the
// result is the same on every C library.
#pragma once

#include <vector>

#include "encode/core/exact_rate.hpp"

namespace vexo::encode {

// floor(size * to / from) samples; each output sample depends only on the input, so the work
// is spread over the cores and the result does not depend on their number.
std::vector<float> convert_rate(const std::vector<float>& samples, ExactRate from, ExactRate to);

}  // namespace vexo::encode
