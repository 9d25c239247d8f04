// The recording's block table and play list, read from the layout the program is linked with.
#include "encode/core/recording_layout.hpp"

#include <stdexcept>

namespace vexo::encode {

// The index is zero-based while the names count from one, so block 0 is stored in block1.bin.
std::string block_file_name(std::size_t block) { return "block" + std::to_string(block + 1) + ".bin"; }

std::array<Block, BLOCK_COUNT> pack_blocks(const BitStream& bits) {
  // The loops below read one bit for each bit of BLOCK_BYTES without a bounds check, so a shorter
  // stream would be read past its end.
  if (bits.size() != STORED_SAMPLES) throw std::invalid_argument("bit stream does not fill the blocks exactly");
  std::array<Block, BLOCK_COUNT> blocks;
  std::size_t next = 0;
  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) {
    blocks[b].assign(BLOCK_BYTES[b], 0);
    for (std::uint8_t& byte : blocks[b]) {
      for (int bit = 7; bit >= 0; --bit) {
        // Bytes start at zero, so only true samples need writing; a lone true first sample gives
        // 0x80.
        if (bits[next++]) byte |= static_cast<std::uint8_t>(1u << bit);
      }
    }
  }
  return blocks;
}

// A block that PLAY_LIST names twice is unrolled twice.
BitStream unroll_play_list(const std::array<Block, BLOCK_COUNT>& blocks) {
  BitStream played;
  played.reserve(PLAYED_SAMPLES);
  for (std::size_t block : PLAY_LIST) {
    for (std::uint8_t byte : blocks[block]) {
      for (int bit = 7; bit >= 0; --bit) played.push_back((byte >> bit) & 1u);
    }
  }
  return played;
}

}  // namespace vexo::encode
