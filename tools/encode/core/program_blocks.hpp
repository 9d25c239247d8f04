// Finding and replacing the recording inside a vexo.exe, on bytes in memory (no file I/O, so
// the page can use it too). Where the blocks lie follows from recording_layout.h, the layout
// the DOS build links the program with; the program's MZ header carries a mark of it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

#include "encode/core/recording_layout.hpp"

namespace vexo::encode {

constexpr std::size_t PARAGRAPH_BYTES = 16;
constexpr std::size_t MZ_HEADER_BYTES = VEXO_MZ_HEADER_BYTES;
static_assert(MZ_HEADER_BYTES % PARAGRAPH_BYTES == 0);

// Fields of the MZ header, by offset, and the layout mark's, which follow them.
constexpr std::size_t MZ_SIGNATURE = 0x00;
constexpr std::size_t MZ_LAST_PAGE_BYTES = 0x02;
constexpr std::size_t MZ_PAGES = 0x04;
constexpr std::size_t MZ_RELOCATIONS = 0x06;
constexpr std::size_t MZ_HEADER_PARAGRAPHS = 0x08;
constexpr std::size_t MZ_SS = 0x0E;
constexpr std::size_t MZ_CS = 0x16;
constexpr std::size_t MARK_SIGNATURE = VEXO_MARK_OFFSET;
constexpr std::size_t MARK_VERSION = VEXO_MARK_VERSION_OFFSET;
constexpr std::size_t MARK_LENGTHS = VEXO_MARK_LENGTHS_OFFSET;

constexpr std::size_t to_paragraph(std::size_t offset) {
  return (offset + PARAGRAPH_BYTES - 1) / PARAGRAPH_BYTES * PARAGRAPH_BYTES;
}

// File offsets of the blocks: after the header, each on the paragraph after the one before.
constexpr std::array<std::size_t, BLOCK_COUNT> BLOCK_OFFSETS = [] {
  std::array<std::size_t, BLOCK_COUNT> offsets{};
  std::size_t at = MZ_HEADER_BYTES;
  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) {
    offsets[b] = at;
    at = to_paragraph(at + BLOCK_BYTES[b]);
  }
  return offsets;
}();

// The near segment (code and data) starts on the paragraph after block 5.
constexpr std::size_t NEAR_SEGMENT_OFFSET = to_paragraph(BLOCK_OFFSETS.back() + BLOCK_BYTES.back());

// Bytes that are not a vexo.exe of this layout. The message says what does not match; the
// caller puts the file's name before it.
class ProgramMismatch : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Checks the MZ header, the layout mark and the length of a vexo.exe. Throws ProgramMismatch.
void check_program(std::span<const std::uint8_t> program);

// A copy of program with blocks in place of its recording, equal to it everywhere else.
// Checks program first (ProgramMismatch); blocks must be of their layout lengths
// (std::invalid_argument otherwise).
std::vector<std::uint8_t> replace_blocks(std::span<const std::uint8_t> program,
                                         const std::array<Block, BLOCK_COUNT>& blocks);

}  // namespace vexo::encode
