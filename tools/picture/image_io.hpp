#pragma once
// Reading PNG and JPEG files and encoding PNG previews.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "image.hpp"

namespace vexo::picture {

// A failure the user can act on; the message names the file concerned.
class PictureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// 8-bit sRGB pixels as stored in the file, RGB triplets row-major.
struct Srgb8Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// Reads a PNG or JPEG whole, flattening any transparency onto black. Throws PictureError when
// the file is missing, is neither format, or is corrupt or truncated.
Srgb8Image load_srgb8(const std::filesystem::path& path);

LinearImage to_linear(const Srgb8Image& image);

inline LinearImage load_image(const std::filesystem::path& path) { return to_linear(load_srgb8(path)); }

// PNG file contents for an 8-bit RGB picture.
std::vector<uint8_t> encode_png_rgb(int width, int height, const std::vector<uint8_t>& rgb);

}  // namespace vexo::picture
