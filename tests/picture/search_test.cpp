// The dither search against error diffusion, seen from the viewing distance.
#include <gtest/gtest.h>

#include <cmath>

#include "picture/colour.hpp"
#include "picture/convert.hpp"

using namespace vexo::picture;

namespace {

// Blurs a field of values by a Gaussian of `sigma` viewing units, as an eye would see a screen
// of pixels of the given size; edges are left out.
std::vector<double> seen(const std::vector<double>& field, int width, int height, double sigma, PixelSize pixel) {
  auto blur_1d = [](const std::vector<double>& in, int count, int stride, int lines, int line_stride, double s) {
    const int reach = static_cast<int>(std::ceil(3 * s));
    std::vector<double> out(in.size());
    for (int l = 0; l < lines; ++l)
      for (int i = reach; i < count - reach; ++i) {
        double sum = 0, weights = 0;
        for (int d = -reach; d <= reach; ++d) {
          const double w = std::exp(-d * d / (2 * s * s));
          sum += w * in[l * line_stride + (i + d) * stride], weights += w;
        }
        out[l * line_stride + i * stride] = sum / weights;
      }
    return out;
  };
  return blur_1d(blur_1d(field, width, 1, height, width, sigma / pixel.width), height, width, width, 1,
                 sigma / pixel.height);
}

// Mean squared difference between the screen's light and the picture's after that blur, in
// each of red, green and blue: the search weighs colour as well as luminance.
double seen_error(const LinearImage& aimed, const IndexGrid& grid, const Palette& palette, PixelSize pixel) {
  constexpr double SIGMA = 2;
  double total = 0;
  for (float LinearRgb::*channel : {&LinearRgb::r, &LinearRgb::g, &LinearRgb::b}) {
    std::vector<double> difference(grid.indices.size());
    for (size_t i = 0; i < difference.size(); ++i)
      difference[i] = palette.colours()[grid.indices[i]].*channel - aimed.pixels[i].*channel;
    for (double d : seen(difference, grid.width, grid.height, SIGMA, pixel)) total += d * d;
  }
  return total / grid.indices.size();
}

// A picture smooth in tone and colour.
LinearImage ramps(const AdapterGeometry& g) {
  LinearImage picture(g.width, g.height);
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
      const float across = float(x) / (g.width - 1), down = float(y) / (g.height - 1);
      picture.at(x, y) = {across * across, across * down, down * down};
    }
  return picture;
}

// The search starts from Floyd-Steinberg's screen and must end up seen clearly closer to the
// picture, on both screens.
TEST(Search, SeenCloserThanErrorDiffusion) {
  for (Adapter adapter : {Adapter::Cga, Adapter::Hgc}) {
    const AdapterGeometry& g = geometry(adapter);
    const LinearImage picture = ramps(g);
    const Palette palette = dither_palette(adapter);
    // What the converter aims at: the nearest colour the palette can mix (on Hercules, the
    // picture's light).
    LinearImage aimed = fit_to_screen(picture, g, Framing::Crop);
    for (LinearRgb& p : aimed.pixels)
      p = palette.reachable(adapter == Adapter::Hgc ? LinearRgb{luminance(p), luminance(p), luminance(p)} : p);
    auto error_of = [&](DitherMethod method) {
      return seen_error(aimed, convert_picture(picture, adapter, {Framing::Crop, method}), palette, pixel_size(g));
    };
    const double diffused = error_of(DitherMethod::FloydSteinberg), searched = error_of(DitherMethod::Search);
    EXPECT_LT(searched, 0.8 * diffused) << (adapter == Adapter::Cga ? "cga" : "hgc") << " " << searched / diffused;
  }
}

}  // namespace
