// Writing 16-bit mono WAV files, for the tools that write sound and for the emulated PC's
// speaker.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "output/output_set.hpp"

namespace vexo::output {

// Writes 16-bit mono WAV through the open file; samples beyond +/-1 are clipped. Throws
// OutputError naming the file with the system's reason when it cannot be written whole.
void write_wav16(const OpenFile& file, std::span<const float> samples, int rate_hz);
// The same for samples that are 16-bit levels already, written as they are.
void write_wav16(const OpenFile& file, std::span<const std::int16_t> samples, int rate_hz);

// Both again for a file named by its path, made or replaced in place.
void write_wav16(const std::filesystem::path& path, std::span<const float> samples, int rate_hz);
void write_wav16(const std::filesystem::path& path, std::span<const std::int16_t> samples, int rate_hz);

}  // namespace vexo::output
