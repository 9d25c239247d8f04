// Reducing a linear-light picture to a few colours.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "picture/colour.hpp"
#include "picture/image.hpp"
#include "picture/screen_format.hpp"
#include "picture/viewing.hpp"

namespace vexo::picture {

enum class DitherMethod { Search, FloydSteinberg, Sierra, Atkinson, Bayer, None };

struct DitherName {
  DitherMethod method;
  std::string_view name;
};

inline constexpr DitherName DITHER_NAMES[] = {
    {DitherMethod::Search, "search"}, {DitherMethod::FloydSteinberg, "floyd-steinberg"},
    {DitherMethod::Sierra, "sierra"}, {DitherMethod::Atkinson, "atkinson"},
    {DitherMethod::Bayer, "bayer"},   {DitherMethod::None, "none"},
};

constexpr std::string_view dither_name(DitherMethod method) {
  for (const DitherName& d : DITHER_NAMES)
    if (d.method == method) return d.name;
  return {};
}

// The colours a picture is reduced to, in linear light and in OKLab for choosing between them.
class Palette {
 public:
  explicit Palette(std::vector<LinearRgb> colours);
  const std::vector<LinearRgb>& colours() const& { return colours_; }
  // A temporary palette hands over its colours, so that no reference outlives it.
  std::vector<LinearRgb> colours() && { return std::move(colours_); }
  // The index of the perceptually nearest colour.
  int nearest(const LinearRgb& c) const;
  // The closest colour (in linear RGB) that dithering can mix from the palette: c itself when
  // it lies inside the palette's hull, else the nearest point on its surface.
  LinearRgb reachable(const LinearRgb& c) const;

 private:
  // A set of palette colours whose mixes form one face (or edge, or corner) of the hull,
  // with what is needed to project a colour onto the face's plane (or line).
  struct Face {
    LinearRgb origin;
    std::vector<LinearRgb> edges;                // from origin to each other member
    std::vector<std::array<double, 3>> project;  // pseudo-inverse: colour - origin -> edge weights
  };

  std::vector<LinearRgb> colours_;
  std::vector<Oklab> lab_;
  std::vector<Face> faces_;
};

// Each pixel gets a palette index. Error diffusion runs serpentine and spreads the difference
// in linear light, so that areas keep their mean light; Bayer picks each pixel's colour from a
// mix that averages to it, by the pixel's place in an 8x8 threshold pattern; search refines
// Floyd-Steinberg's screen for how it is seen, for pixels of the given size on the screen, from
// the given distance.
IndexGrid dither(const LinearImage& image, const Palette& palette, DitherMethod method, PixelSize pixel,
                 ViewDistance view);

}  // namespace vexo::picture
