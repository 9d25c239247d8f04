#pragma once

#include <string>
#include <vector>

namespace vexo::compose {

// Writes mono 16-bit PCM; throws std::runtime_error when the file cannot be written.
void write_wav(const std::string& path, const std::vector<float>& samples, int rate);

}  // namespace vexo::compose
