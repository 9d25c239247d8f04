// Unrolling the block files into the speaker levels a run plays, tick by tick.
#include "recording.hpp"

#include "encode/files/block_files.hpp"

namespace vexo::dosbox {

PlayedRecording load_played_recording(const std::filesystem::path& block_dir) {
  const encode::BitStream bits = encode::unroll_play_list(encode::read_blocks(block_dir));
  PlayedRecording played{{bits.begin(), bits.end()}, {}};
  std::size_t start = 0;
  for (const std::size_t block : encode::PLAY_LIST) {
    played.play_starts.push_back(start);
    start += encode::BLOCK_BYTES[block] * encode::BITS_PER_BYTE;
  }
  return played;
}

}  // namespace vexo::dosbox
