// The video adapters' registers as the program programs them, and where their memory lies.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "port_bus.hpp"

namespace vexo::machine {

inline constexpr std::uint32_t CGA_MEMORY = 0xB8000;
inline constexpr std::uint32_t MONO_MEMORY = 0xB0000;      // the Hercules card's page 0 and text screen
inline constexpr std::uint32_t HERCULES_PAGE_1 = 0xB8000;  // where the CGA's memory would be
inline constexpr int TEXT_ROWS = 25;

inline constexpr std::uint8_t MONO_TEXT_MODE = 0x07;
inline constexpr std::uint8_t CGA_TEXT_MODE = 0x03;  // 80 x 25 in colour, the CGA's at power-on

// A BIOS video mode: 00h-06h on the CGA, 07h the monochrome text mode.
struct BiosVideoMode {
  bool text;
  std::uint8_t columns;
  std::uint32_t memory;
  std::uint16_t bytes;  // the page a mode set clears
};

constexpr std::optional<BiosVideoMode> bios_video_mode(std::uint8_t mode) {
  switch (mode) {
    case 0x00:
    case 0x01: return BiosVideoMode{true, 40, CGA_MEMORY, 0x4000};
    case 0x02:
    case 0x03: return BiosVideoMode{true, 80, CGA_MEMORY, 0x4000};
    case 0x04:
    case 0x05: return BiosVideoMode{false, 40, CGA_MEMORY, 0x4000};
    case 0x06: return BiosVideoMode{false, 80, CGA_MEMORY, 0x4000};
    case MONO_TEXT_MODE: return BiosVideoMode{true, 80, MONO_MEMORY, 0x1000};
    default: return std::nullopt;
  }
}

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

  void attach(PortBus& bus, Port index_port, Port data_port) {
    bus.map_write(index_port, [this](std::uint8_t value, Cycle) { index = value; });
    bus.map_write(data_port, [this](std::uint8_t value, Cycle) { write_data(value); });
    bus.map_read(data_port, [this](Cycle) { return read_data(); });
  }
};

struct HerculesRegisters {
  static constexpr std::uint8_t MODE_GRAPHICS = 0x02;
  static constexpr std::uint8_t MODE_VIDEO_ON = 0x08;
  static constexpr std::uint8_t MODE_BLINK = 0x20;
  static constexpr std::uint8_t MODE_PAGE_1 = 0x80;
  static constexpr std::uint8_t CONFIG_ALLOW_GRAPHICS = 0x01;
  static constexpr std::uint8_t CONFIG_MAP_PAGE_1 = 0x02;

  std::uint8_t configuration = 0x00;                       // 3BFh
  std::uint8_t mode_control = MODE_VIDEO_ON | MODE_BLINK;  // 3B8h: text
  Crtc6845 crtc;                                           // 3B4h index, 3B5h data

  HerculesRegisters() { std::copy(HERCULES_TEXT_CRTC.begin(), HERCULES_TEXT_CRTC.end(), crtc.registers.begin()); }
  bool graphics() const { return (mode_control & MODE_GRAPHICS) && (configuration & CONFIG_ALLOW_GRAPHICS); }

  // The status port reads 00h: no retrace and no light pen, which no program here waits for.
  void attach(PortBus& bus) {
    crtc.attach(bus, Port::HerculesCrtcIndex, Port::HerculesCrtcData);
    bus.map_write(Port::HerculesModeControl, [this](std::uint8_t value, Cycle) { mode_control = value; });
    bus.map_write(Port::HerculesConfiguration, [this](std::uint8_t value, Cycle) { configuration = value; });
    bus.map_read(Port::HerculesStatus, [](Cycle) -> std::uint8_t { return 0x00; });
  }
};

// The CGA's own registers are kept for the log and for reads; the picture follows the BIOS mode.
struct CgaRegisters {
  static constexpr std::uint8_t MODE_80_COLUMNS = 0x01;
  static constexpr std::uint8_t MODE_VIDEO_ON = 0x08;
  static constexpr std::uint8_t MODE_BLINK = 0x20;
  static constexpr std::uint8_t COLOUR_INTENSIFIED = 0x10;
  static constexpr std::uint8_t COLOUR_PALETTE_1 = 0x20;

  Crtc6845 crtc;  // 3D4h index, 3D5h data
  // As the BIOS leaves them in mode 03h.
  std::uint8_t mode_control = MODE_80_COLUMNS | MODE_VIDEO_ON | MODE_BLINK;
  std::uint8_t colour_select = COLOUR_PALETTE_1 | COLOUR_INTENSIFIED;

  // The status port reads 00h, as the Hercules card's does.
  void attach(PortBus& bus) {
    crtc.attach(bus, Port::CgaCrtcIndex, Port::CgaCrtcData);
    bus.map_write(Port::CgaModeControl, [this](std::uint8_t value, Cycle) { mode_control = value; });
    bus.map_write(Port::CgaColourSelect, [this](std::uint8_t value, Cycle) { colour_select = value; });
    bus.map_read(Port::CgaStatus, [](Cycle) -> std::uint8_t { return 0x00; });
  }
};

}  // namespace vexo::machine
