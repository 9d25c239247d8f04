#include "convert.hpp"

#include "colour.hpp"
#include "image_io.hpp"

namespace vexo::picture {

Palette dither_palette(Adapter adapter) {
  if (adapter == Adapter::Hgc) return Palette({{0, 0, 0}, {1, 1, 1}});
  std::vector<LinearRgb> colours;
  for (const Rgb8& c : CGA_COLOURS) colours.push_back(linear_from_srgb8(c.r, c.g, c.b));
  return Palette(std::move(colours));
}

IndexGrid convert_picture(const LinearImage& picture, Adapter adapter, const ConvertOptions& options) {
  LinearImage screen = fit_to_screen(picture, geometry(adapter), options.framing);
  // A monochrome screen can only show light: dithering colour against two greys would let
  // the channels fight (magenta would turn solid white), so reduce to luminance first.
  if (adapter == Adapter::Hgc)
    for (LinearRgb& p : screen.pixels) {
      const float y = luminance(p);
      p = {y, y, y};
    }
  return dither(screen, dither_palette(adapter), options.dither, pixel_size(geometry(adapter)));
}

std::vector<OutputFile> screen_files(Adapter adapter, const IndexGrid& grid) {
  const AdapterGeometry& g = geometry(adapter);
  std::vector<uint8_t> image = pack_screen(adapter, grid);
  std::vector<uint8_t> preview = encode_png_rgb(g.width, g.height, screen_to_rgb(adapter, image));
  const std::string name(g.file_name);
  return {{name, std::move(image)}, {name + ".png", std::move(preview)}};
}

}  // namespace vexo::picture
