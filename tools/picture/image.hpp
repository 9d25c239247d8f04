// In-memory pictures shared by the loader, the resampler and the ditherers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vexo::picture {

// Pictures larger than this are refused from their header, before memory is taken for them:
// far more than any screen needs (a 50-megapixel camera's photograph still fits).
constexpr std::uint64_t MAX_PIXELS = 52'000'000;

// One pixel in linear light, each channel nominally 0..1.
struct LinearRgb {
  float r = 0, g = 0, b = 0;
};

struct LinearImage {
  int width = 0;
  int height = 0;
  std::vector<LinearRgb> pixels;  // row-major

  LinearImage() = default;
  LinearImage(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}
  LinearRgb& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  const LinearRgb& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Palette indices, one byte per pixel, row-major.
struct IndexGrid {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> indices;

  IndexGrid() = default;
  IndexGrid(int w, int h) : width(w), height(h), indices(static_cast<std::size_t>(w) * h) {}
  uint8_t& at(int x, int y) { return indices[static_cast<std::size_t>(y) * width + x]; }
  uint8_t at(int x, int y) const { return indices[static_cast<std::size_t>(y) * width + x]; }
};

// 8-bit sRGB pixels as stored in the file, RGB triplets row-major.
struct Srgb8Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

}  // namespace vexo::picture
