// Writing and reading RGB images as PNG files.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "vexo/machine/image.hpp"

namespace vexo::machine {
void write_png(const std::filesystem::path& path, const RgbImage& image) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) throw std::runtime_error(path.string() + ": cannot create it (" + std::strerror(errno) + ")");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    const int error = errno;
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
    throw std::runtime_error(path.string() + ": writing the PNG failed (" + std::strerror(error) + ")");
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, reinterpret_cast<png_const_bytep>(&image.pixels[std::size_t(y) * image.width]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // The last of the data leaves the buffer only now, so a full disk may show here.
  if (std::fflush(file) != 0 || std::ferror(file)) {
    const int error = errno;
    std::fclose(file);
    throw std::runtime_error(path.string() + ": writing the PNG failed (" + std::strerror(error) + ")");
  }
  if (std::fclose(file) != 0)
    throw std::runtime_error(path.string() + ": writing the PNG failed (" + std::strerror(errno) + ")");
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
