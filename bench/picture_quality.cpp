#include "picture_quality.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "colour.hpp"
#include "exact_math.hpp"

namespace vexo::picture {
namespace {

GreyImage blur(const GreyImage& in, double sigma) {
  const std::vector<float> kernel = gaussian_kernel(sigma);
  const int reach = static_cast<int>(kernel.size()) / 2;
  auto clamp_to = [](int i, int size) { return std::clamp(i, 0, size - 1); };
  GreyImage across = in, out = in;
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      float v = 0;
      for (int i = -reach; i <= reach; ++i) v += kernel[i + reach] * in.values[y * in.width + clamp_to(x + i, in.width)];
      across.values[y * in.width + x] = v;
    }
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      float v = 0;
      for (int i = -reach; i <= reach; ++i)
        v += kernel[i + reach] * across.values[clamp_to(y + i, in.height) * in.width + x];
      out.values[y * in.width + x] = v;
    }
  return out;
}

GreyImage multiply(const GreyImage& a, const GreyImage& b) {
  GreyImage out = a;
  for (size_t i = 0; i < out.values.size(); ++i) out.values[i] *= b.values[i];
  return out;
}

}  // namespace

GreyImage luminance_of(const LinearImage& image) {
  GreyImage out{image.width, image.height, {}};
  for (const LinearRgb& p : image.pixels) out.values.push_back(luminance(p));
  return out;
}

GreyImage screen_light(const IndexGrid& grid, const AdapterGeometry& screen, std::span<const LinearRgb> colours) {
  // Each screen line is a band of light square_height/height square pixels tall: a square-pixel
  // row gets the lines it overlaps, weighted by how much of it each covers. (An interpolating
  // filter would ring around every dot and, clipped to what a screen can show, add light.)
  const int rows = screen.square_height;
  const double line_height = static_cast<double>(rows) / grid.height;
  GreyImage out{grid.width, rows, std::vector<float>(static_cast<size_t>(grid.width) * rows)};
  for (int line = 0; line < grid.height; ++line) {
    const double top = line * line_height, bottom = top + line_height;
    for (int row = static_cast<int>(top); row < rows && row < bottom; ++row) {
      const double cover = std::min(bottom, row + 1.0) - std::max(top, double(row));
      for (int x = 0; x < grid.width; ++x)
        out.values[static_cast<size_t>(row) * grid.width + x] +=
            static_cast<float>(cover * luminance(colours[grid.at(x, line)]));
    }
  }
  return out;
}

double viewed_similarity(const GreyImage& reference, const GreyImage& candidate, double viewing_sigma) {
  if (reference.width != candidate.width || reference.height != candidate.height)
    throw std::invalid_argument("pictures of different sizes");
  auto perceived = [&](const GreyImage& g) {
    GreyImage out = blur(g, viewing_sigma);
    for (float& v : out.values) v = linear_to_srgb(v);
    return out;
  };
  const GreyImage x = perceived(reference), y = perceived(candidate);
  // The usual SSIM: local statistics under a Gaussian window of 1.5 pixels.
  constexpr double WINDOW = 1.5, C1 = 0.01 * 0.01, C2 = 0.03 * 0.03;
  const GreyImage mx = blur(x, WINDOW), my = blur(y, WINDOW);
  const GreyImage xx = blur(multiply(x, x), WINDOW), yy = blur(multiply(y, y), WINDOW), xy = blur(multiply(x, y), WINDOW);
  double total = 0;
  for (size_t i = 0; i < x.values.size(); ++i) {
    const double ux = mx.values[i], uy = my.values[i];
    const double vx = xx.values[i] - ux * ux, vy = yy.values[i] - uy * uy, cxy = xy.values[i] - ux * uy;
    total += (2 * ux * uy + C1) * (2 * cxy + C2) / ((ux * ux + uy * uy + C1) * (vx + vy + C2));
  }
  return total / x.values.size();
}

}  // namespace vexo::picture
