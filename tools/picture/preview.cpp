// Making the PNG previews from a screen's colours.
#include "picture/preview.hpp"

#include <algorithm>
#include <stdexcept>

namespace vexo::picture {
namespace {

constexpr int MIN_PREVIEW_WIDTH = 640;

// The source sample under the centre of output sample i, of `out` samples over `in`.
constexpr int nearest_source(int i, int out, int in) { return static_cast<int>((2LL * i + 1) * in / (2LL * out)); }

}  // namespace

PreviewSize screen_shape_size(const AdapterGeometry& g) {
  const int repeat = (MIN_PREVIEW_WIDTH + g.width - 1) / g.width;
  return {g.width * repeat, g.width * repeat * 3 / 4};
}

RgbPicture shape_preview(const AdapterGeometry& g, std::span<const uint8_t> native_rgb, PreviewShape shape) {
  if (native_rgb.size() != static_cast<size_t>(g.width) * g.height * 3)
    throw std::invalid_argument("preview of a screen of the wrong size");
  if (shape == PreviewShape::Exact) return {g.width, g.height, {native_rgb.begin(), native_rgb.end()}};
  const PreviewSize size = screen_shape_size(g);
  RgbPicture out{size.width, size.height, std::vector<uint8_t>(static_cast<size_t>(size.width) * size.height * 3)};
  for (int y = 0; y < size.height; ++y) {
    const uint8_t* line =
        native_rgb.data() + static_cast<size_t>(nearest_source(y, size.height, g.height)) * g.width * 3;
    uint8_t* row = out.rgb.data() + static_cast<size_t>(y) * size.width * 3;
    for (int x = 0; x < size.width; ++x)
      std::copy_n(line + static_cast<size_t>(nearest_source(x, size.width, g.width)) * 3, 3, row + x * 3);
  }
  return out;
}

}  // namespace vexo::picture
