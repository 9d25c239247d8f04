#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace vexo::machine {

// The 6845 values a Hercules card runs its 80x25 text screen with.
inline constexpr std::array<std::uint8_t, 16> HERCULES_TEXT_CRTC{0x61, 0x50, 0x52, 0x0F, 0x19, 0x06, 0x19, 0x19,
                                                                  0x02, 0x0D, 0x0B, 0x0C, 0x00, 0x00, 0x00, 0x00};

// A 6845 CRT controller: an index register selects which of R0-R17 the data port reaches.
struct Crtc6845 {
  std::uint8_t index = 0;
  std::array<std::uint8_t, 18> registers{};

  void write_data(std::uint8_t value) {
    if (index < registers.size()) registers[index] = value;
  }
  std::uint8_t read_data() const { return index < registers.size() ? registers[index] : 0xFF; }
};

struct HerculesRegisters {
  static constexpr std::uint8_t MODE_GRAPHICS = 0x02;
  static constexpr std::uint8_t MODE_VIDEO_ON = 0x08;
  static constexpr std::uint8_t MODE_PAGE_1 = 0x80;
  static constexpr std::uint8_t CONFIG_ALLOW_GRAPHICS = 0x01;
  static constexpr std::uint8_t CONFIG_MAP_PAGE_1 = 0x02;

  std::uint8_t configuration = 0x00;  // 3BFh
  std::uint8_t mode_control = 0x28;   // 3B8h: text, video on, blink
  Crtc6845 crtc;                      // 3B4h index, 3B5h data

  HerculesRegisters() { std::copy(HERCULES_TEXT_CRTC.begin(), HERCULES_TEXT_CRTC.end(), crtc.registers.begin()); }
  bool graphics() const {
    return (mode_control & MODE_GRAPHICS) && (configuration & CONFIG_ALLOW_GRAPHICS);
  }
};

// The CGA's own registers are kept for the log and for reads; the picture follows the BIOS mode.
struct CgaRegisters {
  Crtc6845 crtc;  // 3D4h index, 3D5h data
  std::uint8_t mode_control = 0x29;
  std::uint8_t colour_select = 0x30;
};

}  // namespace vexo::machine
