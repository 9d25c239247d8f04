// The layout of the program's embedded recording: the tick rate its bits are played at, the
// five stored blocks and the order the program plays them in. All of them come from
// recording_layout.h, the definition the DOS build links the program with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "encode/core/exact_rate.hpp"
#include "recording_layout.h"

namespace vexo::encode {

constexpr std::int64_t TIMER_CLOCK_HZ = VEXO_TIMER_CLOCK_HZ;
constexpr std::int64_t TIMER_DIVISOR = VEXO_TIMER_DIVISOR;
constexpr ExactRate TICK_RATE{TIMER_CLOCK_HZ, TIMER_DIVISOR};
constexpr double TICK_RATE_HZ = TICK_RATE.hz();

constexpr std::size_t BLOCK_COUNT = VEXO_BLOCK_COUNT;
constexpr std::array<std::size_t, BLOCK_COUNT> BLOCK_BYTES = {VEXO_BLOCK1_BYTES, VEXO_BLOCK2_BYTES, VEXO_BLOCK3_BYTES,
                                                              VEXO_BLOCK4_BYTES, VEXO_BLOCK5_BYTES};
constexpr std::size_t PLAY_NUMBERS[] = {VEXO_PLAY_LIST};
// Zero-based block indices, in the order they sound.
constexpr std::array<std::size_t, std::size(PLAY_NUMBERS)> PLAY_LIST = [] {
  std::array<std::size_t, std::size(PLAY_NUMBERS)> list{};
  for (std::size_t i = 0; i < list.size(); ++i) list[i] = PLAY_NUMBERS[i] - 1;
  return list;
}();
constexpr std::size_t BITS_PER_BYTE = 8;

constexpr std::size_t stored_bytes() {
  std::size_t total = 0;
  for (std::size_t bytes : BLOCK_BYTES) total += bytes;
  return total;
}

constexpr std::size_t played_bytes() {
  std::size_t total = 0;
  for (std::size_t block : PLAY_LIST) total += BLOCK_BYTES[block];
  return total;
}

constexpr std::size_t STORED_SAMPLES = stored_bytes() * BITS_PER_BYTE;
constexpr std::size_t PLAYED_SAMPLES = played_bytes() * BITS_PER_BYTE;

// One sample per element, true meaning the speaker line is driven.
using BitStream = std::vector<bool>;
using Block = std::vector<std::uint8_t>;

// The file a block is stored in: block1.bin .. block5.bin.
std::string block_file_name(std::size_t block);

// Packs exactly STORED_SAMPLES bits into the five blocks, first sample in bit 7 of byte 0.
std::array<Block, BLOCK_COUNT> pack_blocks(const BitStream& bits);

// The samples in the order the program plays them: the play list unrolled.
BitStream unroll_play_list(const std::array<Block, BLOCK_COUNT>& blocks);

}  // namespace vexo::encode
