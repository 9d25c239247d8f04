// Writing 16-bit mono WAV files, for the tools that write sound.
#pragma once

#include <filesystem>
#include <vector>

namespace vexo::output {

// Writes 16-bit mono WAV; samples beyond +/-1 are clipped. Throws OutputError naming the file
// with the system's reason when it cannot be written whole.
void write_wav16(const std::filesystem::path& path, const std::vector<float>& samples, int rate_hz);

}  // namespace vexo::output
