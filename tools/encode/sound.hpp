// A sound as the encoder takes it: one channel of samples, full scale +/-1, at its own rate.
#pragma once

#include <span>
#include <vector>

namespace vexo::encode {

// More channels than any sound file in use has; more means a damaged header.
constexpr int MAX_CHANNELS = 256;

struct MonoSound {
  std::vector<float> samples;
  int rate_hz = 0;
  double unread_seconds = 0;  // of the file after the part read (a file reader may stop early)

  double seconds() const { return rate_hz > 0 ? static_cast<double>(samples.size()) / rate_hz : 0.0; }
};

// One frame's channels mixed to one sample: their mean, summed in channel order as the file
// readers do. Not finite when the frame holds a sample that is not a number.
float mean_of(std::span<const float> frame);

// Channels given one after the other (as a browser decodes them), mixed to one. Throws
// UserError when a sample is not a number or there is no sound.
MonoSound mix_planar(std::span<const float> planar, int channels, int rate_hz);

}  // namespace vexo::encode
