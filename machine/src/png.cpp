// Writing and reading RGB images as PNG files.
#include <png.h>

#include <stdexcept>
#include <vector>

#include "vexo/machine/image.hpp"

namespace vexo::machine {
namespace {

void append_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* bytes = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  bytes->insert(bytes->end(), data, data + length);
}

void no_flush(png_structp) {}

}  // namespace

void write_png(const output::OpenFile& file, const RgbImage& image) {
  // Made in memory first: a failed write is then ours to report, never a jump out of libpng.
  std::vector<unsigned char> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw output::OutputError(file.name + ": making the PNG failed");
  }
  png_set_write_fn(png, &bytes, append_bytes, no_flush);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(&image.pixels[std::size_t(y) * image.width]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  output::write_bytes(file, bytes);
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
