// Reading the five block files of a build.
#include "encode/files/block_files.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace vexo::encode {

std::array<Block, BLOCK_COUNT> read_blocks(const std::filesystem::path& folder) {
  std::array<Block, BLOCK_COUNT> blocks;
  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) {
    const auto path = folder / block_file_name(b);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    blocks[b].assign(std::istreambuf_iterator<char>(in), {});
    if (blocks[b].size() != BLOCK_BYTES[b])
      throw std::runtime_error(path.string() + " holds " + std::to_string(blocks[b].size()) + " bytes, not " +
                               std::to_string(BLOCK_BYTES[b]));
  }
  return blocks;
}

}  // namespace vexo::encode
