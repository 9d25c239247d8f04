// Changing a sound's length by a few per cent without changing its pitch: overlap-add of short
// windows, each taken where it best continues the one before (WSOLA). Plain arithmetic, so the
// page gets the same samples as the native tools.
#pragma once

#include <vector>

namespace vexo::encode {

// A point of the map from output samples to input samples; between points the map is linear.
struct StretchKnot {
  double output = 0;
  double input = 0;
};

// `length` samples whose sample t sounds like input near map(t), knots in increasing order,
// the first at output 0 and the last at `length`. Where the map's slope is 1 the output is the
// input itself, shifted by the offset the windows last settled on; within a window of an inner
// knot, the input at the map's own place.
std::vector<float> stretch(const std::vector<float>& input, const std::vector<StretchKnot>& knots, std::size_t length);

}  // namespace vexo::encode
