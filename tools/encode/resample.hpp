// Sample rate conversion with libsamplerate's band-limited converters.
#pragma once

#include <cstdint>
#include <vector>

#include "exact_rate.hpp"

namespace vexo::encode {

enum class ResampleQuality { Best, Medium };

// Converts samples from one rate to another. Long inputs are converted in pieces on several
// cores; each piece starts well ahead of the part it keeps, at an input position that falls
// (to within a few millionths of a sample) on the output grid, so the pieces join seamlessly.
// The result has floor(size * to / from) samples.
std::vector<float> resample(const std::vector<float>& samples, ExactRate from, ExactRate to, ResampleQuality quality);

}  // namespace vexo::encode
