#include "recording.hpp"

#include <array>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace vexo::dosbox {
namespace {

constexpr int BLOCK_COUNT = 5;
// Block 2 sounds twice in a row.
constexpr std::array PLAY_LIST{1, 2, 2, 3, 4, 5};

}  // namespace

PlayedRecording unroll_play_list(const std::vector<std::vector<std::uint8_t>>& blocks,
                                 const std::vector<int>& play_list) {
  PlayedRecording played;
  for (const int block : play_list) {
    played.play_starts.push_back(played.levels.size());
    for (const std::uint8_t byte : blocks.at(block - 1))
      for (int bit = 7; bit >= 0; --bit) played.levels.push_back((byte >> bit) & 1);
  }
  return played;
}

PlayedRecording load_played_recording(const std::filesystem::path& block_dir) {
  std::vector<std::vector<std::uint8_t>> blocks;
  for (int index = 1; index <= BLOCK_COUNT; ++index) {
    const auto file = block_dir / ("block" + std::to_string(index) + ".bin");
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error(file.string() + ": cannot be read");
    blocks.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return unroll_play_list(blocks, {PLAY_LIST.begin(), PLAY_LIST.end()});
}

}  // namespace vexo::dosbox
