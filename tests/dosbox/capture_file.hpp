// Reading the WAV file DOSBox captured of a run, for the sound checkers.
#pragma once

#include <string>
#include <vector>

namespace vexo::dosbox {

// A sound capture as one channel, the average of its channels, in the emulator's own sample
// values (not normalised), so that the levels keep their scale.
struct Capture {
  std::vector<double> mono;
  double rate;
};

// Reads a WAV capture. Throws std::runtime_error when it cannot be read whole.
Capture read_capture(const std::string& file);

}  // namespace vexo::dosbox
