// The preview WAV: the stream as the speaker plays it, at a listening rate.
#include "encode/core/sound_preview.hpp"

#include <algorithm>
#include <cmath>

#include "encode/core/polyphase.hpp"
#include "encode/core/speaker_model.hpp"

namespace vexo::encode {
namespace {

// The preview's level for the two speaker levels, +/-1; a run of swings can ring the speaker
// model above 2, and then the whole preview is turned down to keep it clear of clipping.
constexpr double PREVIEW_LEVEL = 0.45;
constexpr double PREVIEW_PEAK = 0.97;

}  // namespace

std::vector<float> render_preview(const std::array<Block, BLOCK_COUNT>& blocks) {
  const std::vector<float> heard = play_through(Speaker::SmallCone, unroll_play_list(blocks));
  std::vector<float> preview = convert_rate(heard, RENDER_RATE, {PREVIEW_RATE_HZ});
  float peak = 0;
  for (float v : preview) peak = std::max(peak, std::abs(v));
  const double level = peak > 0 ? std::min(PREVIEW_LEVEL, PREVIEW_PEAK / peak) : PREVIEW_LEVEL;
  for (float& v : preview) v = static_cast<float>(v * level);
  return preview;
}

}  // namespace vexo::encode
