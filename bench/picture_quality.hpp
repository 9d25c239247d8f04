// How close a dithered screen looks to the picture it came from, in light and in colour, seen
// from a given distance.
#pragma once

#include "picture/image.hpp"
#include "picture/screen_format.hpp"

namespace vexo::picture {

// Luminance in linear light, one value per pixel.
struct GreyImage {
  int width = 0;
  int height = 0;
  std::vector<float> values;
};

GreyImage luminance_of(const LinearImage& image);

// The screen's colours: palette indices shown in the given colours, stretched to square pixels.
LinearImage screen_colours(const IndexGrid& grid, const AdapterGeometry& screen, std::span<const LinearRgb> colours);

// Mean structural similarity of the two pictures after both are blurred (in linear light) by a
// Gaussian of `viewing_sigma` pixels, compared as sRGB-encoded lightness.
double viewed_similarity(const GreyImage& reference, const GreyImage& candidate, double viewing_sigma);

// Mean CIELAB colour difference (1976 Delta E) of the two pictures after both are blurred in
// linear light by a Gaussian of `viewing_sigma` pixels: how far apart their colours look.
double viewed_colour_error(const LinearImage& reference, const LinearImage& candidate, double viewing_sigma);

}  // namespace vexo::picture
