// The two screen image files: raw copies of CGA mode 04h and Hercules page 0 video memory.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "picture/image.hpp"

namespace vexo::picture {

enum class Adapter { Cga, Hgc };

struct Rgb8 {
  uint8_t r, g, b;
  friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

struct AdapterGeometry {
  std::string_view file_name;
  int width;          // pixels per line
  int height;         // lines
  int square_height;  // lines the picture would need with square pixels on a 4:3 screen
  int bits_per_pixel;
  int banks;  // lines are interleaved over this many banks
  int bank_bytes;
  int bytes_per_line;
  int image_bytes;
  std::span<const Rgb8> display_colours;  // how each pixel value looks on screen
};

// Mode 04h as the BIOS leaves it: palette 1 with intensity.
inline constexpr std::array<Rgb8, 4> CGA_COLOURS{
    {{0x00, 0x00, 0x00}, {0x55, 0xFF, 0xFF}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0xFF}}};
inline constexpr std::array<Rgb8, 2> HGC_COLOURS{{{0x00, 0x00, 0x00}, {0xAA, 0xAA, 0xAA}}};

inline constexpr AdapterGeometry CGA_GEOMETRY{"vexo.cga", 320, 200, 240, 2, 2, 0x2000, 80, 0x4000, CGA_COLOURS};
inline constexpr AdapterGeometry HGC_GEOMETRY{"vexo.hgc", 720, 348, 540, 1, 4, 0x2000, 90, 0x8000, HGC_COLOURS};

constexpr const AdapterGeometry& geometry(Adapter adapter) {
  return adapter == Adapter::Cga ? CGA_GEOMETRY : HGC_GEOMETRY;
}

// What the eye blurs is measured on the screen itself, in 320ths of its width (one pixel's
// width on CGA): at one viewing distance a blur spans the same share of either screen.
inline constexpr double VIEWING_UNITS_ACROSS = 320;

// A pixel's size on the screen, in those units.
struct PixelSize {
  double width;
  double height;
};

constexpr PixelSize pixel_size(const AdapterGeometry& g) {
  const double width = VIEWING_UNITS_ACROSS / g.width;
  return {width, width * g.square_height / g.height};
}

// Byte offset in the image where line y starts.
constexpr int line_offset(const AdapterGeometry& g, int y) {
  return g.bank_bytes * (y % g.banks) + g.bytes_per_line * (y / g.banks);
}

// Index grid of the adapter's size -> raw image bytes; bytes that are not shown stay zero.
// Throws std::invalid_argument on a grid of the wrong size or an index out of range.
std::vector<uint8_t> pack_screen(Adapter adapter, const IndexGrid& grid);

// Raw image bytes (at least the image size; anything after it is ignored) -> index grid.
IndexGrid unpack_screen(Adapter adapter, std::span<const uint8_t> image);

// Raw image bytes -> RGB triplets at the adapter's native size, in the colours the screen shows.
std::vector<uint8_t> screen_to_rgb(Adapter adapter, std::span<const uint8_t> image);

}  // namespace vexo::picture
