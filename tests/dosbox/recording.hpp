// The recording a run should play, unrolled from the block files tick by tick.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "encode/core/recording_layout.hpp"

namespace vexo::dosbox {

inline constexpr double TICK_SECONDS = 1 / encode::TICK_RATE_HZ;

// The speaker levels of one whole playback, one per timer tick, in the order they sound.
struct PlayedRecording {
  std::vector<std::uint8_t> levels;      // 1 = line driven, 0 = released
  std::vector<std::size_t> play_starts;  // first tick of each play of the play list
};

// Unrolls the program's play list over the block files block1.bin .. block5.bin in
// `block_dir`. Throws std::runtime_error for a missing block file or one of the wrong length.
PlayedRecording load_played_recording(const std::filesystem::path& block_dir);

}  // namespace vexo::dosbox
