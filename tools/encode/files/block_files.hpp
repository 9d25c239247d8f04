// Reading the five block files a build puts into the program.
#pragma once

#include <array>
#include <filesystem>

#include "encode/core/recording_layout.hpp"

namespace vexo::encode {

// Reads the five block files from a folder. Throws std::runtime_error when one is missing or
// not of its block's length.
std::array<Block, BLOCK_COUNT> read_blocks(const std::filesystem::path& folder);

}  // namespace vexo::encode
