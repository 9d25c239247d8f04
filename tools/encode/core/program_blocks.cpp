// Finding a vexo.exe's recording blocks in its bytes and putting new ones in their place.
#include "encode/core/program_blocks.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace vexo::encode {
namespace {

// The MZ header counts the file's length in pages of this size.
constexpr std::size_t PAGE_BYTES = 512;

// Words are stored low byte first, so the file's bytes 4Dh 'M', 5Ah 'Z' read as 5A4Dh.
constexpr std::uint16_t MZ_MAGIC = 0x5A4D;  // "MZ"
constexpr std::uint32_t MARK_MAGIC = VEXO_MARK_SIGNATURE;
constexpr std::uint16_t LAYOUT_VERSION = VEXO_LAYOUT_VERSION;
// The mark holds one 16-bit length per block; the table must end inside the header, so that the
// header size check in check_program also covers reading it.
static_assert(MARK_LENGTHS + 2 * BLOCK_COUNT <= MZ_HEADER_BYTES);

// The code segment, in paragraphs after the header, as the header gives CS and SS.
constexpr std::size_t NEAR_PARAGRAPH = (NEAR_SEGMENT_OFFSET - MZ_HEADER_BYTES) / PARAGRAPH_BYTES;

// Reads low byte first and checks no bounds: the caller must know that offset + 1 lies inside
// bytes.
std::uint16_t word_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// The low word comes first; the high one is widened before the shift, so its top bit never lands
// in a signed int's sign.
std::uint32_t long_at(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return word_at(bytes, offset) | std::uint32_t{word_at(bytes, offset + 2)} << 16;
}

std::string hex(std::size_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%02zXh", value);
  return text;
}

// The length the header gives the file: whole pages, the last one holding last_page bytes
// (0 meaning a full page).
std::size_t declared_length(std::span<const std::uint8_t> program) {
  const std::size_t pages = word_at(program, MZ_PAGES);
  const std::size_t last_page = word_at(program, MZ_LAST_PAGE_BYTES);
  // Without this, pages - 1 would wrap round; the 0 is then refused by check_program as ending
  // before the code. Otherwise 3 pages with 100 bytes in the last give 2 * 512 + 100 = 1124.
  if (pages == 0) return 0;
  return (pages - 1) * PAGE_BYTES + (last_page == 0 ? PAGE_BYTES : last_page);
}

void check_header_field(std::span<const std::uint8_t> program, std::size_t offset, const char* name,
                        std::size_t expected) {
  const std::size_t found = word_at(program, offset);
  if (found != expected) {
    throw ProgramMismatch("its MZ header gives " + std::string(name) + " " + std::to_string(found) +
                          ", this layout has " + std::to_string(expected));
  }
}

}  // namespace

// The order matters: each size check comes before the reads that rely on it, and the mark's
// version is compared before its block lengths, so the message names the broadest mismatch first.
void check_program(std::span<const std::uint8_t> program) {
  if (program.empty()) throw ProgramMismatch("empty, not a DOS program");
  if (program.size() < 2 || word_at(program, MZ_SIGNATURE) != MZ_MAGIC) {
    throw ProgramMismatch("not a DOS program: it does not start with \"MZ\"");
  }
  if (program.size() < MZ_HEADER_BYTES) {
    throw ProgramMismatch("only " + std::to_string(program.size()) + " bytes long, too short for the " +
                          std::to_string(MZ_HEADER_BYTES) + "-byte header of vexo.exe");
  }
  if (long_at(program, MARK_SIGNATURE) != MARK_MAGIC) {
    throw ProgramMismatch("a DOS program, but not vexo.exe: it has no layout mark \"VEXO\" at offset " +
                          hex(MARK_SIGNATURE));
  }
  const std::uint16_t version = word_at(program, MARK_VERSION);
  if (version != LAYOUT_VERSION) {
    throw ProgramMismatch("a vexo.exe of another layout: its layout mark gives version " + std::to_string(version) +
                          ", this tool writes version " + std::to_string(LAYOUT_VERSION));
  }
  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) {
    const std::size_t length = word_at(program, MARK_LENGTHS + 2 * b);
    if (length != BLOCK_BYTES[b]) {
      throw ProgramMismatch("a vexo.exe of another layout: its block " + std::to_string(b + 1) + " holds " +
                            std::to_string(length) + " bytes, this tool writes " + std::to_string(BLOCK_BYTES[b]));
    }
  }
  check_header_field(program, MZ_RELOCATIONS, "relocation entries", 0);
  check_header_field(program, MZ_HEADER_PARAGRAPHS, "header paragraphs", MZ_HEADER_BYTES / PARAGRAPH_BYTES);
  // Segments count from the end of the header, where the loaded image starts, hence the
  // subtraction in NEAR_PARAGRAPH. Code and stack must share the one near segment.
  check_header_field(program, MZ_CS, "code segment", NEAR_PARAGRAPH);
  check_header_field(program, MZ_SS, "stack segment", NEAR_PARAGRAPH);

  // Exactly 512 passes and means the same as 0, a full last page.
  if (const std::size_t last_page = word_at(program, MZ_LAST_PAGE_BYTES); last_page > PAGE_BYTES) {
    throw ProgramMismatch("its MZ header gives " + std::to_string(last_page) +
                          " bytes in the last page, more than the " + std::to_string(PAGE_BYTES) + " a page holds");
  }
  // The near segment lies after the last block, so a length beyond its start, together with the
  // exact size match below, puts every block wholly inside the file. replace_blocks copies without
  // further bounds checks on the strength of this.
  const std::size_t length = declared_length(program);
  if (length <= NEAR_SEGMENT_OFFSET) {
    throw ProgramMismatch("its MZ header ends the program at byte " + std::to_string(length) +
                          ", before its code, which this layout starts at byte " + std::to_string(NEAR_SEGMENT_OFFSET));
  }
  if (program.size() < length) {
    throw ProgramMismatch("truncated: " + std::to_string(program.size()) + " bytes, its MZ header gives " +
                          std::to_string(length));
  }
  if (program.size() > length) {
    throw ProgramMismatch(std::to_string(program.size()) + " bytes, but its MZ header gives " + std::to_string(length) +
                          ": something follows the program");
  }
}

std::vector<std::uint8_t> replace_blocks(std::span<const std::uint8_t> program,
                                         const std::array<Block, BLOCK_COUNT>& blocks) {
  check_program(program);
  std::vector<std::uint8_t> result(program.begin(), program.end());
  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) {
    // A longer block would run into what follows it, a shorter one would leave old bytes behind.
    // Throwing midway loses only the local copy; the caller's program is untouched.
    if (blocks[b].size() != BLOCK_BYTES[b]) throw std::invalid_argument("a block is not of its layout length");
    // Padding between a block's end and the next paragraph keeps the program's own bytes.
    std::copy(blocks[b].begin(), blocks[b].end(), result.begin() + static_cast<std::ptrdiff_t>(BLOCK_OFFSETS[b]));
  }
  return result;
}

}  // namespace vexo::encode
