// A picture of two sounds' spectra over time, side by side (bench-encode --spectrogram).
#pragma once

#include <filesystem>
#include <vector>

namespace vexo::encode {

// left and right at one rate, drawn with time across and 0 Hz .. half the rate up, on one level
// scale (the loudest point of either is white, 90 dB below it black). Throws
// std::runtime_error when the file cannot be written.
void write_sonogram(const std::filesystem::path& path, const std::vector<float>& left, const std::vector<float>& right);

}  // namespace vexo::encode
