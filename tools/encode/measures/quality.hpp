// How close a one-bit stream sounds to the waveform it stands for, both heard through the
// playback model.
#pragma once

#include <vector>

#include "encode/core/recording_layout.hpp"

namespace vexo::encode {

struct Quality {
  double band_snr_db = 0;           // over the whole signal
  double segmental_snr_db = 0;      // mean over 20 ms frames, each clamped to -10..35 dB
  double spectral_distance_db = 0;  // log-spectral distance, 150-4,000 Hz
  int delay = 0;                    // samples the bits lag the reference by, as fitted
};

// Passes both through the playback model, fits the bits' gain and delay by least squares and
// measures the remaining error. Frames where the reference is more than 40 dB below its mean
// frame power are left out of the frame measures.
Quality measure(const std::vector<float>& reference, const BitStream& bits);

}  // namespace vexo::encode
