// Power spectra of Hann-windowed frames, for the listener measure and the sonogram.
#pragma once

#include <fftw3.h>

#include <cstddef>
#include <vector>

namespace vexo::encode {

class FramePower {
 public:
  explicit FramePower(std::size_t frame);
  ~FramePower();
  FramePower(const FramePower&) = delete;
  FramePower& operator=(const FramePower&) = delete;

  std::size_t frame() const { return frame_; }
  std::size_t bins() const { return frame_ / 2 + 1; }
  // |X|^2 summed over the bins, times this, is the frame's mean square (a unit sine: 0.5).
  double to_mean_square() const { return to_mean_square_; }

  // |X|^2 of x[0, frame) windowed, bins 0 .. frame / 2, into power.
  void power(const float* x, std::vector<double>& power);

 private:
  std::size_t frame_;
  std::vector<double> window_;
  double to_mean_square_ = 0;
  double* in_;
  fftw_complex* out_;
  fftw_plan plan_;
};

}  // namespace vexo::encode
