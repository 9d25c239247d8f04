#pragma once
// Reducing a linear-light picture to a few colours.

#include <span>
#include <string_view>
#include <vector>

#include "colour.hpp"
#include "image.hpp"

namespace vexo::picture {

enum class DitherMethod { FloydSteinberg, Sierra, Atkinson, Bayer, None };

struct DitherName {
  DitherMethod method;
  std::string_view name;
};

inline constexpr DitherName DITHER_NAMES[] = {
    {DitherMethod::FloydSteinberg, "floyd-steinberg"},
    {DitherMethod::Sierra, "sierra"},
    {DitherMethod::Atkinson, "atkinson"},
    {DitherMethod::Bayer, "bayer"},
    {DitherMethod::None, "none"},
};

// The colours a picture is reduced to, in linear light and in OKLab for choosing between them.
class Palette {
 public:
  explicit Palette(std::vector<LinearRgb> colours);
  const std::vector<LinearRgb>& colours() const& { return colours_; }
  // A temporary palette hands over its colours, so that no reference outlives it.
  std::vector<LinearRgb> colours() && { return std::move(colours_); }
  // The index of the perceptually nearest colour.
  int nearest(const LinearRgb& c) const;

 private:
  std::vector<LinearRgb> colours_;
  std::vector<Oklab> lab_;
};

// Each pixel gets a palette index. Error diffusion runs serpentine and spreads the difference
// in linear light, so that areas keep their mean light; Bayer splits each pixel between two
// palette colours by an 8x8 threshold pattern.
IndexGrid dither(const LinearImage& image, const Palette& palette, DitherMethod method);

}  // namespace vexo::picture
