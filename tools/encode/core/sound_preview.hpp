// The preview: what the speaker plays, at an ordinary sound file's rate, for people to listen to.
#pragma once

#include <array>
#include <vector>

#include "encode/core/recording_layout.hpp"

namespace vexo::encode {

constexpr int PREVIEW_RATE_HZ = 44'100;

// What the speaker plays, the play list unrolled, as the small cone plays it: the whistle and
// the images of the square wave included.
std::vector<float> render_preview(const std::array<Block, BLOCK_COUNT>& blocks);

}  // namespace vexo::encode
