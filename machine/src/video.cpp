// What the screen shows: the adapter's memory as a picture, or its text screen as text.
#include <array>

#include "machine_impl.hpp"
#include "vexo/machine/cp437.hpp"

namespace vexo::machine {
namespace {

constexpr std::array<Rgb, 16> CGA_COLOURS{{{0x00, 0x00, 0x00},
                                           {0x00, 0x00, 0xAA},
                                           {0x00, 0xAA, 0x00},
                                           {0x00, 0xAA, 0xAA},
                                           {0xAA, 0x00, 0x00},
                                           {0xAA, 0x00, 0xAA},
                                           {0xAA, 0x55, 0x00},
                                           {0xAA, 0xAA, 0xAA},
                                           {0x55, 0x55, 0x55},
                                           {0x55, 0x55, 0xFF},
                                           {0x55, 0xFF, 0x55},
                                           {0x55, 0xFF, 0xFF},
                                           {0xFF, 0x55, 0x55},
                                           {0xFF, 0x55, 0xFF},
                                           {0xFF, 0xFF, 0x55},
                                           {0xFF, 0xFF, 0xFF}}};
constexpr Rgb BLACK{0, 0, 0};
constexpr Rgb MONO_NORMAL{0xAA, 0xAA, 0xAA};
constexpr Rgb MONO_BRIGHT{0xFF, 0xFF, 0xFF};

struct TextScreen {
  std::uint32_t memory;
  int columns;
  bool mono;
};

struct CellColours {
  Rgb foreground, background;
};

CellColours colours(std::uint8_t attribute, bool mono) {
  if (!mono) return {CGA_COLOURS[attribute & 0x0F], CGA_COLOURS[(attribute >> 4) & 0x07]};
  if ((attribute & 0x77) == 0x70) return {BLACK, MONO_NORMAL};
  if ((attribute & 0x77) == 0x00) return {BLACK, BLACK};
  return {(attribute & 0x08) ? MONO_BRIGHT : MONO_NORMAL, BLACK};
}

bool blank_glyph(std::uint8_t c) { return c == 0x00 || c == 0x20 || c == 0xFF; }

// The Hercules card shows its text screen whenever it is out of graphics; the CGA follows the
// BIOS mode.
std::optional<TextScreen> text_screen_of(const Machine::Impl& m) {
  if (m.config.adapter == Adapter::Hercules) {
    if (m.hercules.graphics()) return std::nullopt;
    return TextScreen{MONO_MEMORY, 80, true};
  }
  const auto mode = bios_video_mode(m.bda8(bda::VIDEO_MODE));
  if (!mode || !mode->text) return std::nullopt;
  return TextScreen{mode->memory, mode->columns, mode->memory == MONO_MEMORY};
}

// Without a character font, a text screen as a picture shows each cell in its colours, a
// character as a block of the foreground colour inside the cell.
RgbImage render_text(const Machine::Impl& m, const TextScreen& text) {
  const int cell_width = text.mono ? 9 : 8;
  const int cell_height = text.mono ? 14 : 8;
  RgbImage image(text.columns * cell_width, TEXT_ROWS * cell_height);
  const auto cells = m.read_bytes(text.memory, 2u * text.columns * TEXT_ROWS);
  for (int row = 0; row < TEXT_ROWS; ++row) {
    for (int column = 0; column < text.columns; ++column) {
      const std::size_t i = 2u * (row * text.columns + column);
      const auto [fg, bg] = colours(cells[i + 1], text.mono);
      const bool ink = !blank_glyph(cells[i]);
      for (int y = 0; y < cell_height; ++y)
        for (int x = 0; x < cell_width; ++x) {
          const bool inside = x >= 1 && x < cell_width - 1 && y >= 1 && y < cell_height - 1;
          image.at(column * cell_width + x, row * cell_height + y) = ink && inside ? fg : bg;
        }
    }
  }
  return image;
}

}  // namespace

RgbImage Machine::Impl::screen() const {
  if (config.adapter == Adapter::Hercules) {
    if (!(hercules.mode_control & HerculesRegisters::MODE_VIDEO_ON)) return RgbImage(720, 348);
    if (hercules.graphics()) {
      const bool page_1 = (hercules.mode_control & HerculesRegisters::MODE_PAGE_1) &&
                          (hercules.configuration & HerculesRegisters::CONFIG_MAP_PAGE_1);
      const auto page = read_bytes(page_1 ? HERCULES_PAGE_1 : MONO_MEMORY, HERCULES_PAGE_BYTES);
      const auto& r = hercules.crtc.registers;
      const HerculesGeometry geometry{r[1], r[6], r[9]};
      if (geometry.horizontal_displayed == 0 || geometry.vertical_displayed == 0) return RgbImage(720, 348);
      return render_hercules_page(std::span<const std::uint8_t, HERCULES_PAGE_BYTES>(page.data(), page.size()),
                                  geometry);
    }
  }
  if (const auto text = text_screen_of(*this)) return render_text(*this, *text);
  const std::uint8_t mode = bda8(bda::VIDEO_MODE);
  const auto video = read_bytes(CGA_MEMORY, CGA_GRAPHICS_BYTES);
  const std::span<const std::uint8_t, CGA_GRAPHICS_BYTES> memory(video.data(), video.size());
  if (mode == 0x04) return render_cga_graphics(memory, CGA_MODE_04_PALETTE);
  if (mode == 0x05) return render_cga_graphics(memory, CGA_MODE_05_PALETTE);
  if (mode == 0x06) {
    RgbImage image(640, 200);
    for (int y = 0; y < 200; ++y)
      for (int x = 0; x < 640; ++x)
        if (video[0x2000 * (y % 2) + 80 * (y / 2) + x / 8] & (0x80 >> (x % 8))) image.at(x, y) = MONO_BRIGHT;
    return image;
  }
  return RgbImage(640, 200);  // a mode the CGA cannot show
}

std::string Machine::Impl::text_screen() const {
  const auto text = text_screen_of(*this);
  if (!text) return {};
  const auto cells = read_bytes(text->memory, 2u * text->columns * TEXT_ROWS);
  std::string out;
  for (int row = 0; row < TEXT_ROWS; ++row) {
    std::string line;
    for (int column = 0; column < text->columns; ++column)
      line += static_cast<char>(cells[2u * (row * text->columns + column)]);
    out += cp437_to_utf8(line);
    out += '\n';
  }
  return out;
}

}  // namespace vexo::machine
