#include "dither.hpp"

#include <algorithm>
#include <array>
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

constexpr float MIX_SPREAD_PENALTY = 0.1f;

LinearRgb clamp01(const LinearRgb& c) {
  return {std::clamp(c.r, 0.0f, 1.0f), std::clamp(c.g, 0.0f, 1.0f), std::clamp(c.b, 0.0f, 1.0f)};
}

IndexGrid diffuse(const LinearImage& image, const Palette& palette, std::span<const Tap> taps) {
  LinearImage work = image;
  IndexGrid out(image.width, image.height);
  for (int y = 0; y < image.height; ++y) {
    const bool leftward = y % 2 == 1;
    const int step = leftward ? -1 : 1;
    for (int i = 0; i < image.width; ++i) {
      const int x = leftward ? image.width - 1 - i : i;
      // Clamping stops error piling up where the palette cannot reach a colour at all.
      const LinearRgb wanted = clamp01(work.at(x, y));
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

// The two palette colours whose linear mix comes perceptually closest to a pixel, and the
// share of the second. Mixing far-apart colours is penalised: it shows as coarse texture.
struct Mix {
  int first, second;
  float share;
};

Mix best_mix(const Palette& palette, const LinearRgb& c) {
  const auto& colours = palette.colours();
  const Oklab target = oklab_from_linear(c);
  Mix best{0, 0, 0};
  float best_cost = std::numeric_limits<float>::max();
  for (size_t i = 0; i < colours.size(); ++i)
    for (size_t j = i; j < colours.size(); ++j) {
      const LinearRgb& a = colours[i];
      const LinearRgb& b = colours[j];
      const LinearRgb d{b.r - a.r, b.g - a.g, b.b - a.b};
      const float length = d.r * d.r + d.g * d.g + d.b * d.b;
      const float share =
          length > 0 ? std::clamp(((c.r - a.r) * d.r + (c.g - a.g) * d.g + (c.b - a.b) * d.b) / length, 0.0f, 1.0f)
                     : 0.0f;
      const LinearRgb mix{a.r + share * d.r, a.g + share * d.g, a.b + share * d.b};
      const float spread = distance_squared(oklab_from_linear(a), oklab_from_linear(b)) * share * (1 - share);
      const float cost = distance_squared(oklab_from_linear(mix), target) + MIX_SPREAD_PENALTY * spread;
      if (cost < best_cost) best_cost = cost, best = {int(i), int(j), share};
    }
  return best;
}

IndexGrid ordered(const LinearImage& image, const Palette& palette) {
  IndexGrid out(image.width, image.height);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const float threshold = (BAYER_8[y % 8][x % 8] + 0.5f) / 64.0f;
      const Mix mix = best_mix(palette, clamp01(image.at(x, y)));
      out.at(x, y) = static_cast<uint8_t>(mix.share > threshold ? mix.second : mix.first);
    }
  return out;
}

IndexGrid nearest_only(const LinearImage& image, const Palette& palette) {
  IndexGrid out(image.width, image.height);
  for (size_t i = 0; i < image.pixels.size(); ++i)
    out.indices[i] = static_cast<uint8_t>(palette.nearest(image.pixels[i]));
  return out;
}

}  // namespace

Palette::Palette(std::vector<LinearRgb> colours) : colours_(std::move(colours)) {
  for (const LinearRgb& c : colours_) lab_.push_back(oklab_from_linear(c));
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

IndexGrid dither(const LinearImage& image, const Palette& palette, DitherMethod method) {
  switch (method) {
    case DitherMethod::FloydSteinberg: return diffuse(image, palette, FLOYD_STEINBERG);
    case DitherMethod::Sierra: return diffuse(image, palette, SIERRA);
    case DitherMethod::Atkinson: return diffuse(image, palette, ATKINSON);
    case DitherMethod::Bayer: return ordered(image, palette);
    case DitherMethod::None: break;
  }
  return nearest_only(image, palette);
}

}  // namespace vexo::picture
