// Small sound files and folders made for one test and removed after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "encode/core/recording_layout.hpp"
#include "support/command_run.hpp"
#include "support/temp_folder.hpp"

namespace vexo::encode::testing {

using vexo::test::CommandRun;
using vexo::test::TempFolder;

// Runs vexo-encode with the given arguments (already quoted for the shell).
CommandRun run(const std::string& arguments);

// A mono 16-bit WAV tone of 440 Hz in folder, at half of full scale.
std::filesystem::path tone_file(const TempFolder& folder, double seconds, int rate_hz);

// Interleaved samples; format is a libsndfile SF_FORMAT_* major format.
void write_sound(const std::filesystem::path& path, const std::vector<float>& interleaved, int rate_hz, int channels,
                 int format);

std::vector<float> sine(double hz, double seconds, int rate_hz, double amplitude);

// +1/-1 for each bit, heard through the playback model.
std::vector<double> heard(const BitStream& bits);

// Power of x at hz (Goertzel).
double power_at(const std::vector<double>& x, double hz, double rate_hz);

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder);

// The whole file's bytes; empty when it cannot be read.
std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path);

}  // namespace vexo::encode::testing
