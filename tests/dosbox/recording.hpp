#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace vexo::dosbox {

// The timer ticks at 1,193,182 Hz / 96 while the program plays.
inline constexpr double TICK_SECONDS = 96.0 / 1193182.0;

// The speaker levels of one whole playback, one per timer tick, in the order they sound.
struct PlayedRecording {
  std::vector<std::uint8_t> levels;     // 1 = line driven, 0 = released
  std::vector<std::size_t> play_starts;  // first tick of each play of the play list
};

// Unrolls the play list over the block files block1.bin .. block5.bin in `block_dir`: each
// byte gives eight ticks, bit 7 first. Throws std::runtime_error for a missing block file.
PlayedRecording load_played_recording(const std::filesystem::path& block_dir);

// Unrolls `blocks` in the order of `play_list` (1-based block numbers).
PlayedRecording unroll_play_list(const std::vector<std::vector<std::uint8_t>>& blocks,
                                 const std::vector<int>& play_list);

}  // namespace vexo::dosbox
