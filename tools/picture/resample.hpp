#pragma once
// Fitting a picture onto an adapter's screen: 4:3 framing, pixel aspect, resampling in linear light.

#include "image.hpp"
#include "screen_format.hpp"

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

// Resamples the source region to a width x height picture: area averaging where it shrinks,
// cubic interpolation where it enlarges. Values stay in linear light.
LinearImage resample(const LinearImage& source, double x, double y, double region_width, double region_height,
                     int width, int height);

// The picture at the adapter's native size, as the screen should show it; bars are black.
LinearImage fit_to_screen(const LinearImage& source, const AdapterGeometry& screen, Framing framing);

}  // namespace vexo::picture
