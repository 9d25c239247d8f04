// The picture benchmark's measures: blurred luminance SSIM and CIELAB colour error.
#include "picture_quality.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

#include "picture/colour.hpp"
#include "picture/exact_math.hpp"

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
      for (int i = -reach; i <= reach; ++i)
        v += kernel[i + reach] * in.values[y * in.width + clamp_to(x + i, in.width)];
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

LinearImage screen_colours(const IndexGrid& grid, const AdapterGeometry& screen, std::span<const LinearRgb> colours) {
  // Each screen line is a band of light square_height/height square pixels tall: a square-pixel
  // row gets the lines it overlaps, weighted by how much of it each covers. (An interpolating
  // filter would ring around every dot and, clipped to what a screen can show, add light.)
  const int rows = screen.square_height;
  const double line_height = static_cast<double>(rows) / grid.height;
  LinearImage out(grid.width, rows);
  for (int line = 0; line < grid.height; ++line) {
    const double top = line * line_height, bottom = top + line_height;
    for (int row = static_cast<int>(top); row < rows && row < bottom; ++row) {
      const float cover = static_cast<float>(std::min(bottom, row + 1.0) - std::max(top, double(row)));
      for (int x = 0; x < grid.width; ++x) {
        const LinearRgb& c = colours[grid.at(x, line)];
        LinearRgb& p = out.at(x, row);
        p.r += cover * c.r, p.g += cover * c.g, p.b += cover * c.b;
      }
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
  const GreyImage xx = blur(multiply(x, x), WINDOW), yy = blur(multiply(y, y), WINDOW),
                  xy = blur(multiply(x, y), WINDOW);
  double total = 0;
  for (size_t i = 0; i < x.values.size(); ++i) {
    const double ux = mx.values[i], uy = my.values[i];
    const double vx = xx.values[i] - ux * ux, vy = yy.values[i] - uy * uy, cxy = xy.values[i] - ux * uy;
    total += (2 * ux * uy + C1) * (2 * cxy + C2) / ((ux * ux + uy * uy + C1) * (vx + vy + C2));
  }
  return total / x.values.size();
}

namespace {

// CIELAB (D65 white) of a linear sRGB colour.
std::array<double, 3> cielab(double r, double g, double b) {
  constexpr double WHITE_X = 0.95047, WHITE_Z = 1.08883;
  const double x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / WHITE_X, y = 0.2126 * r + 0.7152 * g + 0.0722 * b,
               z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / WHITE_Z;
  auto f = [](double t) {
    constexpr double EDGE = 6.0 / 29;
    return t > EDGE * EDGE * EDGE ? std::cbrt(t) : t / (3 * EDGE * EDGE) + 4.0 / 29;
  };
  return {116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))};
}

std::array<GreyImage, 3> channels_of(const LinearImage& image) {
  std::array<GreyImage, 3> out;
  for (GreyImage& c : out) c = {image.width, image.height, {}};
  for (const LinearRgb& p : image.pixels) {
    out[0].values.push_back(p.r);
    out[1].values.push_back(p.g);
    out[2].values.push_back(p.b);
  }
  return out;
}

}  // namespace

double viewed_colour_error(const LinearImage& reference, const LinearImage& candidate, double viewing_sigma) {
  if (reference.width != candidate.width || reference.height != candidate.height)
    throw std::invalid_argument("pictures of different sizes");
  std::array<GreyImage, 3> x = channels_of(reference), y = channels_of(candidate);
  for (int c = 0; c < 3; ++c) x[c] = blur(x[c], viewing_sigma), y[c] = blur(y[c], viewing_sigma);
  double total = 0;
  for (size_t i = 0; i < reference.pixels.size(); ++i) {
    const auto p = cielab(x[0].values[i], x[1].values[i], x[2].values[i]);
    const auto q = cielab(y[0].values[i], y[1].values[i], y[2].values[i]);
    total += std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
  }
  return total / reference.pixels.size();
}

}  // namespace vexo::picture
