// Pictures of the screen: RGB images, the adapters' video memory rendered, and PNG files.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "output/output_set.hpp"

namespace vexo::machine {

struct Rgb {
  std::uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// An 8-bit RGB picture, rows top to bottom.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<Rgb> pixels;

  RgbImage() = default;
  RgbImage(int w, int h, Rgb fill = {0, 0, 0}) : width(w), height(h), pixels(std::size_t(w) * h, fill) {}
  Rgb& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
  const Rgb& at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
  friend bool operator==(const RgbImage&, const RgbImage&) = default;
};

using CgaPalette = std::array<Rgb, 4>;

// The colours the BIOS leaves in force after setting mode 04h and mode 05h.
inline constexpr CgaPalette CGA_MODE_04_PALETTE{
    {{0x00, 0x00, 0x00}, {0x55, 0xFF, 0xFF}, {0xFF, 0x55, 0xFF}, {0xFF, 0xFF, 0xFF}}};
inline constexpr CgaPalette CGA_MODE_05_PALETTE{
    {{0x00, 0x00, 0x00}, {0x55, 0xFF, 0xFF}, {0xFF, 0x55, 0x55}, {0xFF, 0xFF, 0xFF}}};

inline constexpr Rgb HERCULES_LIT{0xAA, 0xAA, 0xAA};
inline constexpr std::size_t CGA_GRAPHICS_BYTES = 0x4000;
inline constexpr std::size_t HERCULES_PAGE_BYTES = 0x8000;

// The 6845 values that decide the Hercules graphics layout.
struct HerculesGeometry {
  std::uint8_t horizontal_displayed;  // R1: units of 16 pixels
  std::uint8_t vertical_displayed;    // R6: character rows
  std::uint8_t max_scan_line;         // R9: scan lines per row minus one
};
inline constexpr HerculesGeometry HERCULES_STANDARD_GRAPHICS{0x2D, 0x57, 0x03};

// 320x200, two bits a pixel, even lines from offset 0, odd lines from 2000h, 80 bytes a line.
RgbImage render_cga_graphics(std::span<const std::uint8_t, CGA_GRAPHICS_BYTES> video, const CgaPalette& palette);

// One bit a pixel, leftmost in bit 7; line y at 2000h*(y mod (R9+1)) + 2*R1*(y div (R9+1)).
RgbImage render_hercules_page(std::span<const std::uint8_t, HERCULES_PAGE_BYTES> page,
                              const HerculesGeometry& geometry = HERCULES_STANDARD_GRAPHICS);

// Writes the image as a PNG through the open file; throws output::OutputError naming the file
// when it cannot be written whole.
void write_png(const output::OpenFile& file, const RgbImage& image);
// Reads an 8-bit RGB or RGBA PNG (alpha dropped), e.g. a screenshot to compare with.
RgbImage read_png(const std::filesystem::path& file);

}  // namespace vexo::machine
