// The picture converter's pipeline: framing, resampling and dithering for one adapter.
#include "picture/convert.hpp"

#include "picture/colour.hpp"

namespace vexo::picture {

LinearImage to_linear(const Srgb8Image& image) {
  LinearImage out(image.width, image.height);
  for (size_t i = 0; i < out.pixels.size(); ++i)
    out.pixels[i] = linear_from_srgb8(image.rgb[3 * i], image.rgb[3 * i + 1], image.rgb[3 * i + 2]);
  return out;
}

Palette dither_palette(Adapter adapter) {
  if (adapter == Adapter::Hgc) return Palette({{0, 0, 0}, {1, 1, 1}});
  std::vector<LinearRgb> colours;
  for (const Rgb8& c : CGA_COLOURS) colours.push_back(linear_from_srgb8(c.r, c.g, c.b));
  return Palette(std::move(colours));
}

IndexGrid convert_picture(const SourcePicture& picture, Adapter adapter, const ConvertOptions& options) {
  LinearImage screen = fit_to_screen(picture, geometry(adapter), options.framing);
  // A monochrome screen can only show light: dithering colour against two greys would let
  // the channels fight (magenta would turn solid white), so reduce to luminance first.
  if (adapter == Adapter::Hgc)
    for (LinearRgb& p : screen.pixels) {
      const float y = luminance(p);
      p = {y, y, y};
    }
  return dither(screen, dither_palette(adapter), options.dither, pixel_size(geometry(adapter)), options.view);
}

}  // namespace vexo::picture
