// Framing, pixel aspect and resampling in linear light (area taps when shrinking, cubic when enlarging).
#include "picture/resample.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "picture/colour.hpp"

namespace vexo::picture {
namespace {

// Enlarging interpolates with the Catmull-Rom cubic, sharp with one small negative lobe.
double catmull_rom(double x) {
  x = std::abs(x);
  if (x < 1) return 1.5 * x * x * x - 2.5 * x * x + 1;
  if (x < 2) return -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2;
  return 0;
}

// For each output sample along one axis, the input samples that contribute and their weights.
struct Taps {
  int first;
  std::vector<float> weights;
};

// Shrinking averages each output pixel's exact footprint. A smooth filter widened for the
// shrink would leave a faint fringe beside every hard edge, which dithering then turns into
// rows of stray dots along lines and borders.
Taps area_taps(double from, double to) {
  const int lo = static_cast<int>(std::floor(from));
  const int hi = static_cast<int>(std::ceil(to));
  Taps taps{lo, {}};
  for (int i = lo; i < hi; ++i)
    taps.weights.push_back(static_cast<float>((std::min(to, i + 1.0) - std::max(from, double(i))) / (to - from)));
  return taps;
}

Taps cubic_taps(double centre) {
  const int lo = static_cast<int>(std::floor(centre - 2));
  Taps taps{lo, {}};
  double sum = 0;
  for (int i = lo; i <= lo + 4; ++i) {
    const double w = catmull_rom(i + 0.5 - centre);
    taps.weights.push_back(static_cast<float>(w));
    sum += w;
  }
  for (float& w : taps.weights) w = static_cast<float>(w / sum);
  return taps;
}

std::vector<Taps> make_taps(double start, double length, int size) {
  const double scale = length / size;
  std::vector<Taps> all;
  all.reserve(size);
  for (int o = 0; o < size; ++o)
    all.push_back(scale >= 1 ? area_taps(start + o * scale, start + (o + 1) * scale)
                             : cubic_taps(start + (o + 0.5) * scale));
  return all;
}

LinearRgb& operator+=(LinearRgb& a, const LinearRgb& b) {
  a.r += b.r, a.g += b.g, a.b += b.b;
  return a;
}

LinearRgb operator*(const LinearRgb& c, float w) { return {c.r * w, c.g * w, c.b * w}; }

}  // namespace

Placement place_on_screen(int source_width, int source_height, const AdapterGeometry& screen, Framing framing) {
  // Compare shapes on the 4:3 screen, where native pixels are square_height/height tall.
  const double screen_aspect = static_cast<double>(screen.width) / screen.square_height;
  const double source_aspect = static_cast<double>(source_width) / source_height;
  const bool wider = source_aspect > screen_aspect;
  Placement p{0, 0, double(source_width), double(source_height), 0, 0, screen.width, screen.height};
  if (framing == Framing::Crop) {
    if (wider) {
      p.source_width = source_height * screen_aspect;
      p.source_x = (source_width - p.source_width) / 2;
    } else {
      p.source_height = source_width / screen_aspect;
      p.source_y = (source_height - p.source_height) / 2;
    }
  } else if (wider) {
    p.screen_height = std::max(1, static_cast<int>(std::lround(screen.height * screen_aspect / source_aspect)));
    p.screen_y = (screen.height - p.screen_height) / 2;
  } else {
    p.screen_width = std::max(1, static_cast<int>(std::lround(screen.width * source_aspect / screen_aspect)));
    p.screen_x = (screen.width - p.screen_width) / 2;
  }
  return p;
}

LinearRgb SourcePicture::at(int x, int y) const {
  const std::size_t i = static_cast<std::size_t>(y) * width + x;
  if (linear_) return linear_->pixels[i];
  return linear_from_srgb8(srgb8_->rgb[3 * i], srgb8_->rgb[3 * i + 1], srgb8_->rgb[3 * i + 2]);
}

LinearImage resample(const SourcePicture& source, double x, double y, double region_width, double region_height,
                     int width, int height) {
  const std::vector<Taps> across = make_taps(x, region_width, width);
  const std::vector<Taps> down = make_taps(y, region_height, height);
  auto clamp_to = [](int i, int size) { return std::clamp(i, 0, size - 1); };

  // Horizontal pass over the source lines the vertical taps reach, then vertical. The taps move
  // down the source as the output does, so a line is made once and dropped when passed: a whole
  // horizontal pass would be width x source height (gigabytes for a thin 1 x 1,000,000 picture).
  std::map<int, std::vector<LinearRgb>> lines;
  auto line = [&](int sy) -> const std::vector<LinearRgb>& {
    auto [at, made] = lines.try_emplace(sy);
    if (made) {
      at->second.resize(static_cast<std::size_t>(width));
      for (int ox = 0; ox < width; ++ox) {
        LinearRgb sum;
        const Taps& t = across[ox];
        for (size_t k = 0; k < t.weights.size(); ++k)
          sum += source.at(clamp_to(t.first + int(k), source.width), sy) * t.weights[k];
        at->second[ox] = sum;
      }
    }
    return at->second;
  };
  LinearImage out(width, height);
  std::vector<const std::vector<LinearRgb>*> rows;
  for (int oy = 0; oy < height; ++oy) {
    const Taps& t = down[oy];
    lines.erase(lines.begin(), lines.lower_bound(clamp_to(t.first, source.height)));
    rows.clear();
    for (size_t k = 0; k < t.weights.size(); ++k) rows.push_back(&line(clamp_to(t.first + int(k), source.height)));
    for (int ox = 0; ox < width; ++ox) {
      LinearRgb sum;
      for (size_t k = 0; k < t.weights.size(); ++k) sum += (*rows[k])[ox] * t.weights[k];
      // The filter's negative lobes can overshoot; keep values displayable.
      out.at(ox, oy) = {std::clamp(sum.r, 0.0f, 1.0f), std::clamp(sum.g, 0.0f, 1.0f), std::clamp(sum.b, 0.0f, 1.0f)};
    }
  }
  return out;
}

LinearImage fit_to_screen(const SourcePicture& source, const AdapterGeometry& screen, Framing framing) {
  const Placement p = place_on_screen(source.width, source.height, screen, framing);
  const LinearImage region =
      resample(source, p.source_x, p.source_y, p.source_width, p.source_height, p.screen_width, p.screen_height);
  LinearImage out(screen.width, screen.height);
  for (int y = 0; y < p.screen_height; ++y)
    for (int x = 0; x < p.screen_width; ++x) out.at(p.screen_x + x, p.screen_y + y) = region.at(x, y);
  return out;
}

}  // namespace vexo::picture
