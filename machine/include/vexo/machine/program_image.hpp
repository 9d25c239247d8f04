// Loading a DOS program file (MZ or COM) into the registers and memory it starts with.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace vexo::machine {

// Conventional memory ends at 640 KiB: the first paragraph no program may use.
inline constexpr std::uint16_t MEMORY_TOP_SEGMENT = 0xA000;

class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ProgramFormat { Com, Mz };

// A program laid out the way DOS lays it out: `bytes` go to load_segment:0000, with the
// relocations already applied; the registers are absolute segment values.
struct ProgramImage {
  ProgramFormat format;
  std::vector<std::uint8_t> bytes;
  std::uint16_t psp_segment;
  std::uint16_t load_segment;
  std::uint16_t memory_top_segment;  // first paragraph past the program's memory block
  std::uint16_t cs, ip, ss, sp;
};

// Reads an MZ executable (or, without the MZ signature, a .COM image) for a PSP at
// psp_segment. Throws LoadError for malformed headers and for programs that do not fit below
// 640 KiB.
ProgramImage load_program_image(std::span<const std::uint8_t> file, std::uint16_t psp_segment);

}  // namespace vexo::machine
