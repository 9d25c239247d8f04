#pragma once
// How close a dithered screen looks to the picture it came from, seen from a normal distance.

#include "image.hpp"
#include "screen_format.hpp"

namespace vexo::picture {

// Luminance in linear light, one value per pixel.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<float> values;
};

GreyImage luminance_of(const LinearImage& image);

// The screen as light: palette indices shown in the given colours, stretched to square pixels.
GreyImage screen_light(const IndexGrid& grid, const AdapterGeometry& screen, std::span<const LinearRgb> colours);

// Mean structural similarity of the two pictures after both are blurred (in linear light) by a
// Gaussian of `viewing_sigma` pixels, compared as sRGB-encoded lightness.
double viewed_similarity(const GreyImage& reference, const GreyImage& candidate, double viewing_sigma);

}  // namespace vexo::picture
