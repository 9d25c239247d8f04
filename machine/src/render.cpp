// The CGA's and the Hercules card's graphics memory as pictures.
#include "vexo/machine/image.hpp"

namespace vexo::machine {

RgbImage render_cga_graphics(std::span<const std::uint8_t, CGA_GRAPHICS_BYTES> video, const CgaPalette& palette) {
  RgbImage image(320, 200);
  for (int y = 0; y < 200; ++y) {
    const std::size_t line = 0x2000 * (y % 2) + 80 * (y / 2);
    for (int x = 0; x < 320; ++x) {
      const std::uint8_t byte = video[line + x / 4];
      image.at(x, y) = palette[(byte >> (6 - 2 * (x % 4))) & 3];
    }
  }
  return image;
}

RgbImage render_hercules_page(std::span<const std::uint8_t, HERCULES_PAGE_BYTES> page,
                              const HerculesGeometry& geometry) {
  const int banks = geometry.max_scan_line + 1;
  const int bytes_per_line = geometry.horizontal_displayed * 2;
  RgbImage image(bytes_per_line * 8, banks * geometry.vertical_displayed);
  for (int y = 0; y < image.height; ++y) {
    const std::size_t line = 0x2000 * (y % banks) + std::size_t(bytes_per_line) * (y / banks);
    for (int x = 0; x < image.width; ++x) {
      // Offsets past the page wrap inside it, as the card's address counter does.
      const std::uint8_t byte = page[(line + x / 8) % HERCULES_PAGE_BYTES];
      if (byte & (0x80 >> (x % 8))) image.at(x, y) = HERCULES_LIT;
    }
  }
  return image;
}

}  // namespace vexo::machine
