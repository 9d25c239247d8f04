// Packing and unpacking the CGA and Hercules video memory layouts.
#include "picture/screen_format.hpp"

#include <stdexcept>
#include <string>

namespace vexo::picture {
namespace {

// Pixel x of a line: which byte, and how far its bits sit from bit 0. The leftmost pixel
// of a byte occupies its highest bits.
struct BitPlace {
  int byte;
  int shift;
};

constexpr BitPlace place_of(const AdapterGeometry& g, int x, int y) {
  const int per_byte = 8 / g.bits_per_pixel;
  return {line_offset(g, y) + x / per_byte, 8 - g.bits_per_pixel * (x % per_byte + 1)};
}

}  // namespace

std::vector<uint8_t> pack_screen(Adapter adapter, const IndexGrid& grid) {
  const AdapterGeometry& g = geometry(adapter);
  if (grid.width != g.width || grid.height != g.height)
    throw std::invalid_argument("index grid is " + std::to_string(grid.width) + "x" + std::to_string(grid.height) +
                                ", the screen needs " + std::to_string(g.width) + "x" + std::to_string(g.height));
  const int colours = 1 << g.bits_per_pixel;
  std::vector<uint8_t> image(g.image_bytes, 0);
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
      const int index = grid.at(x, y);
      if (index >= colours)
        throw std::invalid_argument("pixel index " + std::to_string(index) + " at " + std::to_string(x) + "," +
                                    std::to_string(y) + " is out of range");
      const BitPlace p = place_of(g, x, y);
      image[p.byte] |= static_cast<uint8_t>(index << p.shift);
    }
  return image;
}

IndexGrid unpack_screen(Adapter adapter, std::span<const uint8_t> image) {
  const AdapterGeometry& g = geometry(adapter);
  if (image.size() < static_cast<size_t>(g.image_bytes))
    throw std::invalid_argument("screen image has " + std::to_string(image.size()) + " bytes, needs " +
                                std::to_string(g.image_bytes));
  const int mask = (1 << g.bits_per_pixel) - 1;
  IndexGrid grid(g.width, g.height);
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
      const BitPlace p = place_of(g, x, y);
      grid.at(x, y) = static_cast<uint8_t>((image[p.byte] >> p.shift) & mask);
    }
  return grid;
}

std::vector<uint8_t> screen_to_rgb(Adapter adapter, std::span<const uint8_t> image) {
  const AdapterGeometry& g = geometry(adapter);
  const IndexGrid grid = unpack_screen(adapter, image);
  std::vector<uint8_t> rgb;
  rgb.reserve(grid.indices.size() * 3);
  for (uint8_t index : grid.indices) {
    const Rgb8& c = g.display_colours[index];
    rgb.insert(rgb.end(), {c.r, c.g, c.b});
  }
  return rgb;
}

}  // namespace vexo::picture
