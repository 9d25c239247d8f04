// Power spectra of windowed frames (FFTW), for the listener measure and the sonogram.
#include "encode/measures/frame_power.hpp"

#include <cmath>
#include <mutex>
#include <numbers>

namespace vexo::encode {
namespace {

std::mutex planning;  // FFTW's planner is not thread-safe; running a plan is.

}  // namespace

FramePower::FramePower(std::size_t frame) : frame_(frame), window_(frame) {
  double window_power = 0;
  for (std::size_t i = 0; i < frame; ++i) {
    window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(frame));
    window_power += window_[i] * window_[i];
  }
  to_mean_square_ = 2.0 / (double(frame) * window_power);
  const std::lock_guard lock(planning);
  in_ = fftw_alloc_real(frame);
  out_ = fftw_alloc_complex(frame / 2 + 1);
  plan_ = fftw_plan_dft_r2c_1d(int(frame), in_, out_, FFTW_ESTIMATE);
}

FramePower::~FramePower() {
  const std::lock_guard lock(planning);
  fftw_destroy_plan(plan_);
  fftw_free(in_);
  fftw_free(out_);
}

void FramePower::power(const float* x, std::vector<double>& power) {
  for (std::size_t i = 0; i < frame_; ++i) in_[i] = x[i] * window_[i];
  fftw_execute(plan_);
  power.resize(bins());
  for (std::size_t k = 0; k < power.size(); ++k) power[k] = out_[k][0] * out_[k][0] + out_[k][1] * out_[k][1];
}

}  // namespace vexo::encode
