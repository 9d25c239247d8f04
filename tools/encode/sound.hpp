// A sound as the encoder takes it: one channel of samples, full scale +/-1, at its own rate.
#pragma once

#include <vector>

namespace vexo::encode {

struct MonoSound {
  std::vector<float> samples;
  int rate_hz = 0;

  double seconds() const { return rate_hz > 0 ? static_cast<double>(samples.size()) / rate_hz : 0.0; }
};

}  // namespace vexo::encode
