// Reading sound files of any kind libsndfile knows.
#pragma once

#include <cmath>
#include <filesystem>
#include <vector>

#include "encode/core/sound.hpp"

namespace vexo::encode {

// Reads the file's first max_seconds (all of it by default) and mixes its channels to one (the
// mean); memory is taken for that part only, and what is left is counted in unread_seconds.
// The first skip_seconds are read but not kept (skipped_frames). Throws UserError naming the
// file when it is missing, unreadable, corrupt, holds no samples or has a rate the encoder does
// not take.
MonoSound read_mono(const std::filesystem::path& path, double max_seconds = HUGE_VAL, double skip_seconds = 0);

}  // namespace vexo::encode
