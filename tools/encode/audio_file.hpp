// Reading sound files of any kind libsndfile knows, and writing 16-bit WAV.
#pragma once

#include <filesystem>
#include <vector>

#include "sound.hpp"

namespace vexo::encode {

// Reads the whole file and mixes its channels to one (the mean). Throws EncodeError naming the
// file when it is missing, unreadable, corrupt or holds no samples.
MonoSound read_mono(const std::filesystem::path& path);

// Writes 16-bit mono WAV; samples beyond +/-1 are clipped. Throws EncodeError on failure.
void write_wav16(const std::filesystem::path& path, const std::vector<float>& samples, int rate_hz);

}  // namespace vexo::encode
