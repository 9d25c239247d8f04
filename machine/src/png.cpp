// Writing and reading RGB images as PNG files (written by the tools' one PNG writer).
#include <png.h>

#include <stdexcept>

#include "output/png_output.hpp"
#include "vexo/machine/image.hpp"

namespace vexo::machine {

void write_png(const output::OpenFile& file, const RgbImage& image) {
  static_assert(sizeof(Rgb) == 3, "a row of pixels is the picture's bytes");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(image.pixels.data());
  output::write_png(file, image.width, image.height, {bytes, image.pixels.size() * sizeof(Rgb)});
}

RgbImage read_png(const std::filesystem::path& path) {
  png_image reader{};
  reader.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&reader, path.c_str()))
    throw std::runtime_error("cannot read PNG " + path.string() + ": " + reader.message);
  reader.format = PNG_FORMAT_RGB;
  RgbImage image(static_cast<int>(reader.width), static_cast<int>(reader.height));
  if (!png_image_finish_read(&reader, nullptr, image.pixels.data(), 0, nullptr))
    throw std::runtime_error("cannot decode PNG " + path.string() + ": " + reader.message);
  return image;
}

}  // namespace vexo::machine
