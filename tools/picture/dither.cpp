// The error-diffusion and ordered ditherers, and the handing over to the search.
#include "picture/dither.hpp"

#include "picture/search.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace vexo::picture {
namespace {

// One share of a pixel's error, given to the pixel dx to the right (mirrored on
// right-to-left lines) and dy lines below.
struct Tap {
  int dx, dy;
  float share;
};

constexpr std::array<Tap, 4> FLOYD_STEINBERG{{{1, 0, 7 / 16.f}, {-1, 1, 3 / 16.f}, {0, 1, 5 / 16.f}, {1, 1, 1 / 16.f}}};

constexpr std::array<Tap, 10> SIERRA{{{1, 0, 5 / 32.f},
                                      {2, 0, 3 / 32.f},
                                      {-2, 1, 2 / 32.f},
                                      {-1, 1, 4 / 32.f},
                                      {0, 1, 5 / 32.f},
                                      {1, 1, 4 / 32.f},
                                      {2, 1, 2 / 32.f},
                                      {-1, 2, 2 / 32.f},
                                      {0, 2, 3 / 32.f},
                                      {1, 2, 2 / 32.f}}};

// Passes on only three quarters of the error: more contrast, clipped extremes.
constexpr std::array<Tap, 6> ATKINSON{
    {{1, 0, 1 / 8.f}, {2, 0, 1 / 8.f}, {-1, 1, 1 / 8.f}, {0, 1, 1 / 8.f}, {1, 1, 1 / 8.f}, {0, 2, 1 / 8.f}}};

constexpr std::array<std::array<int, 8>, 8> BAYER_8{{{0, 32, 8, 40, 2, 34, 10, 42},
                                                     {48, 16, 56, 24, 50, 18, 58, 26},
                                                     {12, 44, 4, 36, 14, 46, 6, 38},
                                                     {60, 28, 52, 20, 62, 30, 54, 22},
                                                     {3, 35, 11, 43, 1, 33, 9, 41},
                                                     {51, 19, 59, 27, 49, 17, 57, 25},
                                                     {15, 47, 7, 39, 13, 45, 5, 37},
                                                     {63, 31, 55, 23, 61, 29, 53, 21}}};

IndexGrid diffuse(const LinearImage& image, const Palette& palette, std::span<const Tap> taps) {
  // Aiming only at colours the palette can mix keeps the error bounded, so none of it has to
  // be thrown away (which would shift the tone) to stop it piling up.
  LinearImage work = image;
  for (LinearRgb& p : work.pixels) p = palette.reachable(p);
  IndexGrid out(image.width, image.height);
  for (int y = 0; y < image.height; ++y) {
    const bool leftward = y % 2 == 1;
    const int step = leftward ? -1 : 1;
    for (int i = 0; i < image.width; ++i) {
      const int x = leftward ? image.width - 1 - i : i;
      const LinearRgb wanted = work.at(x, y);
      const int index = palette.nearest(wanted);
      out.at(x, y) = static_cast<uint8_t>(index);
      const LinearRgb& got = palette.colours()[index];
      const LinearRgb error{wanted.r - got.r, wanted.g - got.g, wanted.b - got.b};
      for (const Tap& t : taps) {
        const int tx = x + t.dx * step, ty = y + t.dy;
        if (tx < 0 || tx >= image.width || ty >= image.height) continue;
        LinearRgb& p = work.at(tx, ty);
        p.r += error.r * t.share, p.g += error.g * t.share, p.b += error.b * t.share;
      }
    }
  }
  return out;
}

// The palette colour closest to c in linear light.
int nearest_linear(const std::vector<LinearRgb>& colours, const LinearRgb& c) {
  int best = 0;
  float best_distance = std::numeric_limits<float>::max();
  for (size_t i = 0; i < colours.size(); ++i) {
    const float dr = c.r - colours[i].r, dg = c.g - colours[i].g, db = c.b - colours[i].b;
    const float d = dr * dr + dg * dg + db * db;
    if (d < best_distance) best_distance = d, best = static_cast<int>(i);
  }
  return best;
}

// Each pixel's colour is split into a plan of 64 palette colours whose average is that colour
// (built greedily, carrying the shortfall from one pick to the next), ordered from dark to
// light; the pixel's place in the 8x8 Bayer pattern picks one of them. Areas of one colour
// thus show a fixed pattern with the right mean light, whatever the palette.
IndexGrid ordered(const LinearImage& image, const Palette& palette) {
  constexpr int PLAN = 64;
  const auto& colours = palette.colours();
  IndexGrid out(image.width, image.height);
  std::array<uint8_t, PLAN> plan{};
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const LinearRgb target = palette.reachable(image.at(x, y));
      LinearRgb carried;
      for (uint8_t& pick : plan) {
        const int index = nearest_linear(colours, {target.r + carried.r, target.g + carried.g, target.b + carried.b});
        pick = static_cast<uint8_t>(index);
        carried.r += target.r - colours[index].r;
        carried.g += target.g - colours[index].g;
        carried.b += target.b - colours[index].b;
      }
      std::sort(plan.begin(), plan.end(),
                [&](uint8_t a, uint8_t b) { return luminance(colours[a]) < luminance(colours[b]); });
      out.at(x, y) = plan[BAYER_8[y % 8][x % 8]];
    }
  return out;
}

IndexGrid nearest_only(const LinearImage& image, const Palette& palette) {
  IndexGrid out(image.width, image.height);
  for (size_t i = 0; i < image.pixels.size(); ++i)
    out.indices[i] = static_cast<uint8_t>(palette.nearest(image.pixels[i]));
  return out;
}

// Inverts a small symmetric matrix (n up to 3, row-major) by Gauss-Jordan elimination;
// false when it is singular, i.e. the colours are not independent.
bool invert(std::vector<double>& m, int n) {
  std::vector<double> inv(n * n, 0.0);
  for (int i = 0; i < n; ++i) inv[i * n + i] = 1;
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int r = col + 1; r < n; ++r)
      if (std::abs(m[r * n + col]) > std::abs(m[pivot * n + col])) pivot = r;
    if (std::abs(m[pivot * n + col]) < 1e-9) return false;
    for (int k = 0; k < n; ++k)
      std::swap(m[col * n + k], m[pivot * n + k]), std::swap(inv[col * n + k], inv[pivot * n + k]);
    const double scale = 1 / m[col * n + col];
    for (int k = 0; k < n; ++k) m[col * n + k] *= scale, inv[col * n + k] *= scale;
    for (int r = 0; r < n; ++r) {
      if (r == col) continue;
      const double f = m[r * n + col];
      for (int k = 0; k < n; ++k) m[r * n + k] -= f * m[col * n + k], inv[r * n + k] -= f * inv[col * n + k];
    }
  }
  m = std::move(inv);
  return true;
}

double dot(const LinearRgb& a, const LinearRgb& b) { return double(a.r) * b.r + double(a.g) * b.g + double(a.b) * b.b; }

LinearRgb minus(const LinearRgb& a, const LinearRgb& b) { return {a.r - b.r, a.g - b.g, a.b - b.b}; }

}  // namespace

Palette::Palette(std::vector<LinearRgb> colours) : colours_(std::move(colours)) {
  for (const LinearRgb& c : colours_) lab_.push_back(oklab_from_linear(c));
  // Every subset of the colours is a candidate face of the hull; the closest point of the
  // hull lies inside one of them.
  const size_t n = colours_.size();
  for (unsigned subset = 1; subset < (1u << n); ++subset) {
    std::vector<LinearRgb> members;
    for (size_t i = 0; i < n; ++i)
      if (subset & (1u << i)) members.push_back(colours_[i]);
    if (members.size() > 4) continue;
    Face face{members[0], {}, {}};
    for (size_t j = 1; j < members.size(); ++j) face.edges.push_back(minus(members[j], members[0]));
    const int k = static_cast<int>(face.edges.size());
    std::vector<double> gram(k * k);
    for (int a = 0; a < k; ++a)
      for (int b = 0; b < k; ++b) gram[a * k + b] = dot(face.edges[a], face.edges[b]);
    if (!invert(gram, k)) continue;
    for (int a = 0; a < k; ++a) {
      std::array<double, 3> row{};
      for (int b = 0; b < k; ++b) {
        row[0] += gram[a * k + b] * face.edges[b].r;
        row[1] += gram[a * k + b] * face.edges[b].g;
        row[2] += gram[a * k + b] * face.edges[b].b;
      }
      face.project.push_back(row);
    }
    faces_.push_back(std::move(face));
  }
}

LinearRgb Palette::reachable(const LinearRgb& c) const {
  constexpr double SLACK = 1e-6;
  LinearRgb best = c;
  double best_distance = std::numeric_limits<double>::max();
  for (const Face& face : faces_) {
    const LinearRgb d = minus(c, face.origin);
    LinearRgb point = face.origin;
    double rest = 1;
    bool inside = true;
    for (size_t j = 0; j < face.edges.size() && inside; ++j) {
      const auto& p = face.project[j];
      const double w = p[0] * d.r + p[1] * d.g + p[2] * d.b;
      inside = w >= -SLACK;
      rest -= w;
      point.r += static_cast<float>(w * face.edges[j].r);
      point.g += static_cast<float>(w * face.edges[j].g);
      point.b += static_cast<float>(w * face.edges[j].b);
    }
    if (!inside || rest < -SLACK) continue;
    const LinearRgb gap = minus(c, point);
    const double distance = dot(gap, gap);
    if (distance < best_distance) best_distance = distance, best = point;
  }
  return best;
}

int Palette::nearest(const LinearRgb& c) const {
  const Oklab lab = oklab_from_linear(c);
  int best = 0;
  float best_distance = std::numeric_limits<float>::max();
  for (size_t i = 0; i < lab_.size(); ++i) {
    const float d = distance_squared(lab, lab_[i]);
    if (d < best_distance) best_distance = d, best = static_cast<int>(i);
  }
  return best;
}

IndexGrid dither(const LinearImage& image, const Palette& palette, DitherMethod method, PixelSize pixel,
                 ViewDistance view) {
  switch (method) {
    case DitherMethod::Search:
      return refine_for_viewing(image, palette, diffuse(image, palette, FLOYD_STEINBERG), pixel, view);
    case DitherMethod::FloydSteinberg: return diffuse(image, palette, FLOYD_STEINBERG);
    case DitherMethod::Sierra: return diffuse(image, palette, SIERRA);
    case DitherMethod::Atkinson: return diffuse(image, palette, ATKINSON);
    case DitherMethod::Bayer: return ordered(image, palette);
    case DitherMethod::None: break;
  }
  return nearest_only(image, palette);
}

}  // namespace vexo::picture
