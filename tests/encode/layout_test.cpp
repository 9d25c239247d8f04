// How a one-bit stream is packed into the five blocks and unrolled by the play list.
#include <gtest/gtest.h>

#include "encode/core/recording_layout.hpp"

namespace vexo::encode {
namespace {

TEST(RecordingLayout, TotalsMatchTheBlockTable) {
  EXPECT_EQ(stored_bytes(), 325'224u);
  EXPECT_EQ(STORED_SAMPLES, 2'601'792u);
  EXPECT_EQ(PLAYED_SAMPLES, 3'125'784u);
}

TEST(RecordingLayout, PacksFirstSampleIntoBit7AndLastIntoBit0OfBlock5) {
  BitStream bits(STORED_SAMPLES, false);
  bits.front() = true;
  bits[8 * BLOCK_BYTES[0]] = true;      // first sample of block 2
  bits[8 * BLOCK_BYTES[0] - 1] = true;  // last sample of block 1
  bits.back() = true;
  const auto blocks = pack_blocks(bits);
  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) EXPECT_EQ(blocks[b].size(), BLOCK_BYTES[b]) << "block " << b + 1;
  EXPECT_EQ(blocks[0].front(), 0x80);
  EXPECT_EQ(blocks[0].back(), 0x01);
  EXPECT_EQ(blocks[1].front(), 0x80);
  EXPECT_EQ(blocks[4].back(), 0x01);
  EXPECT_EQ(blocks[4][blocks[4].size() - 2], 0x00);
}

TEST(RecordingLayout, RefusesAStreamOfTheWrongLength) {
  EXPECT_THROW(pack_blocks(BitStream(STORED_SAMPLES - 1)), std::invalid_argument);
}

TEST(RecordingLayout, UnrolledPlayListPlaysBlock2TwiceFromItsStart) {
  std::array<Block, BLOCK_COUNT> blocks;
  // Each block is filled with its own number, with a distinct first and last byte.
  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) {
    blocks[b].assign(BLOCK_BYTES[b], static_cast<std::uint8_t>(b + 1));
    blocks[b].front() = static_cast<std::uint8_t>(0xF0 | (b + 1));
    blocks[b].back() = static_cast<std::uint8_t>(0xA0 | (b + 1));
  }
  const BitStream played = unroll_play_list(blocks);
  ASSERT_EQ(played.size(), PLAYED_SAMPLES);
  const auto byte_at = [&](std::size_t first_bit) {
    std::uint8_t v = 0;
    for (std::size_t i = 0; i < 8; ++i) v = static_cast<std::uint8_t>((v << 1) | played[first_bit + i]);
    return v;
  };
  const std::array<int, 6> expected_blocks = {1, 2, 2, 3, 4, 5};
  std::size_t at = 0;
  for (int block : expected_blocks) {
    const std::size_t bytes = BLOCK_BYTES[static_cast<std::size_t>(block - 1)];
    EXPECT_EQ(byte_at(at), 0xF0 | block) << "play starting at sample " << at;
    EXPECT_EQ(byte_at(at + 8 * (bytes - 1)), 0xA0 | block) << "play ending before sample " << at + 8 * bytes;
    at += 8 * bytes;
  }
  EXPECT_EQ(at, PLAYED_SAMPLES);
}

}  // namespace
}  // namespace vexo::encode
