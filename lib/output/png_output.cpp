// PNG writing through libpng's simplified interface, in memory, so that no failure jumps out of
// libpng and a failed write is reported as every other output's is.
#include "output/png_output.hpp"

#include <png.h>

#include <stdexcept>
#include <string>

namespace vexo::output {

std::vector<std::uint8_t> png_bytes(int width, int height, std::span<const std::uint8_t> rgb) {
  if (width <= 0 || height <= 0 || rgb.size() != std::size_t(width) * std::size_t(height) * 3)
    throw std::logic_error("png_bytes: the pixels do not fill the picture");
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(width);
  png.height = static_cast<png_uint_32>(height);
  png.format = PNG_FORMAT_RGB;
  // Room for the largest file these pixels can make, so that they are compressed only once.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png);
  std::vector<std::uint8_t> bytes(size);
  if (!png_image_write_to_memory(&png, bytes.data(), &size, 0, rgb.data(), 0, nullptr))
    throw OutputError(std::string("PNG encoding failed: ") + png.message);
  bytes.resize(size);
  return bytes;
}

void write_png(const OpenFile& file, int width, int height, std::span<const std::uint8_t> rgb) {
  write_bytes(file, png_bytes(width, height, rgb));
}

}  // namespace vexo::output
