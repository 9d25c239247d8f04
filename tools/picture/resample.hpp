// Fitting a picture onto an adapter's screen: 4:3 framing, pixel aspect, resampling in linear light.
#pragma once

#include "picture/image.hpp"
#include "picture/screen_format.hpp"

namespace vexo::picture {

enum class Framing {
  Crop,  // fill the screen, cutting the picture's overhang on two sides
  Fit,   // show the whole picture, with black bars on two sides
};

// A region of the source picture and where it lands on the screen, in native pixels.
struct Placement {
  double source_x, source_y, source_width, source_height;
  int screen_x, screen_y, screen_width, screen_height;
};

Placement place_on_screen(int source_width, int source_height, const AdapterGeometry& screen, Framing framing);

// A picture to resample, read in linear light whether it is held in linear light or as the
// file's 8-bit sRGB (a quarter of the memory, for a large photograph read from a file).
class SourcePicture {
 public:
  SourcePicture(const LinearImage& image) : width(image.width), height(image.height), linear_(&image) {}
  SourcePicture(const Srgb8Image& image) : width(image.width), height(image.height), srgb8_(&image) {}

  LinearRgb at(int x, int y) const;

  int width;
  int height;

 private:
  const LinearImage* linear_ = nullptr;
  const Srgb8Image* srgb8_ = nullptr;
};

// Resamples the source region to a width x height picture: area averaging where it shrinks,
// cubic interpolation where it enlarges. Values stay in linear light. Besides the result it
// takes memory for only the few source lines one output line needs, whatever the source's shape.
LinearImage resample(const SourcePicture& source, double x, double y, double region_width, double region_height,
                     int width, int height);

// The picture at the adapter's native size, as the screen should show it; bars are black.
LinearImage fit_to_screen(const SourcePicture& source, const AdapterGeometry& screen, Framing framing);

}  // namespace vexo::picture
