// Previews of a screen as people see it: the real screens show both adapters' pixels at 4:3,
// so a preview repeats each pixel to that shape (nearest neighbour, never blurred), unless the
// exact pixels are asked for.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "picture/screen_format.hpp"

namespace vexo::picture {

enum class PreviewShape {
  Screen,  // 4:3, as the screen shows it: 640x480 for the CGA, 720x540 for Hercules
  Exact,   // one preview pixel per screen pixel: 320x200, 720x348
};

struct PreviewName {
  PreviewShape shape;
  std::string_view name;
};

inline constexpr PreviewName PREVIEW_NAMES[] = {{PreviewShape::Screen, "screen"}, {PreviewShape::Exact, "exact"}};

// RGB triplets, row-major.
struct RgbPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

// The size of the 4:3 preview: a whole number of preview pixels per screen pixel across, at
// least 640 across, and three quarters of that down.
struct PreviewSize {
  int width, height;
};
PreviewSize screen_shape_size(const AdapterGeometry& g);

// The screen's pixels (RGB at its native size) in the chosen shape. Each preview pixel takes
// the screen pixel under its centre, so lines repeat two or three times (CGA) or once or twice
// (Hercules) and every colour stays one the screen shows.
RgbPicture shape_preview(const AdapterGeometry& g, std::span<const uint8_t> native_rgb, PreviewShape shape);

}  // namespace vexo::picture
