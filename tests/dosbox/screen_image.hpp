#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace vexo::dosbox {

enum class Adapter { Cga, Hercules };

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;  // rows top to bottom

  const Rgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Bytes of a raw screen image file that the adapter shows.
std::size_t screen_image_bytes(Adapter adapter);

// The picture DOSBox shows for a raw video memory image: CGA mode 04h at 320x200 with the
// BIOS palette, or Hercules graphics page 0 at 720x348. Needs screen_image_bytes() bytes.
RgbImage render_screen_image(Adapter adapter, std::span<const std::uint8_t> image);

// Reads a PNG of any colour type (DOSBox writes indexed ones) as 8-bit RGB.
// Throws std::runtime_error when the file cannot be read.
RgbImage read_png(const std::filesystem::path& file);

}  // namespace vexo::dosbox
