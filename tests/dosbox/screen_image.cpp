#include "screen_image.hpp"

#include <array>
#include <memory>
#include <stdexcept>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

namespace vexo::dosbox {
namespace {

// What DOSBox shows for each pixel value after the BIOS has set mode 04h.
constexpr std::array<Rgb, 4> CGA_MODE_04_COLOURS{{{0x00, 0x00, 0x00}, {0x55, 0xFF, 0xFF},
                                                  {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0xFF}}};
constexpr Rgb HERCULES_LIT{0xAA, 0xAA, 0xAA};
constexpr Rgb HERCULES_DARK{0x00, 0x00, 0x00};

struct Layout {
  int width;
  int height;
  int bits_per_pixel;
  int banks;          // scan line y lives in bank y mod banks
  int bytes_per_line;
  std::size_t image_bytes;
};
constexpr std::size_t BANK_BYTES = 0x2000;

constexpr Layout layout_of(Adapter adapter) {
  switch (adapter) {
    case Adapter::Cga: return {320, 200, 2, 2, 80, 0x4000};
    case Adapter::Hercules: return {720, 348, 1, 4, 90, 0x8000};
  }
  throw std::logic_error("unknown adapter");
}

Rgb colour_of(Adapter adapter, unsigned value) {
  if (adapter == Adapter::Cga) return CGA_MODE_04_COLOURS[value];
  return value ? HERCULES_LIT : HERCULES_DARK;
}

}  // namespace

std::size_t screen_image_bytes(Adapter adapter) { return layout_of(adapter).image_bytes; }

RgbImage render_screen_image(Adapter adapter, std::span<const std::uint8_t> image) {
  const Layout layout = layout_of(adapter);
  if (image.size() < layout.image_bytes) throw std::invalid_argument("screen image too short");
  RgbImage picture{layout.width, layout.height, {}};
  picture.pixels.reserve(static_cast<std::size_t>(layout.width) * layout.height);
  const int pixels_per_byte = 8 / layout.bits_per_pixel;
  const unsigned mask = (1u << layout.bits_per_pixel) - 1;
  for (int y = 0; y < layout.height; ++y) {
    const std::size_t line = BANK_BYTES * (y % layout.banks) +
                             static_cast<std::size_t>(layout.bytes_per_line) * (y / layout.banks);
    for (int x = 0; x < layout.width; ++x) {
      const std::uint8_t byte = image[line + x / pixels_per_byte];
      // The leftmost pixel of a byte is in its top bits.
      const int shift = 8 - layout.bits_per_pixel * (x % pixels_per_byte + 1);
      picture.pixels.push_back(colour_of(adapter, (byte >> shift) & mask));
    }
  }
  return picture;
}

RgbImage read_png(const std::filesystem::path& file) {
  int width = 0, height = 0, channels = 0;
  std::unique_ptr<stbi_uc, decltype(&stbi_image_free)> data(
      stbi_load(file.c_str(), &width, &height, &channels, 3), stbi_image_free);
  if (!data) throw std::runtime_error(file.string() + ": " + stbi_failure_reason());
  RgbImage picture{width, height, {}};
  const std::size_t count = static_cast<std::size_t>(width) * height;
  picture.pixels.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    picture.pixels.push_back({data.get()[3 * i], data.get()[3 * i + 1], data.get()[3 * i + 2]});
  return picture;
}

}  // namespace vexo::dosbox
