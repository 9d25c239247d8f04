// The dither search: moving and recolouring dots until the blurred screen is closest to the picture.
#include "search.hpp"

#include <array>
#include <cmath>

#include "exact_math.hpp"

namespace vexo::picture {
namespace {

// The error is judged in a few channels, each a linear mix of the RGB error blurred by its own
// Gaussian and weighted. Sigmas are sizes on the screen, in viewing units, so that the model
// sees both screens from the same distance; those of the eye's blur are given for the normal
// distance and follow the viewer. Luminance matters most, at that blur; a look at half of it
// (how the screen is seen from closer) keeps thin lines, edges and small text, which the normal
// blur alone would trade for smoother tone; a much wider luminance term, fixed, keeps the light
// of dark areas, where the narrow blurs alone would rather drop sparse dots than keep them.
// Colour differences count half as much as light, at the normal blur: enough that grey stays
// grey, since on the CGA any cyan or magenta dot tints it, and that colours look as they should.
struct Channel {
  std::array<float, 3> from_rgb;
  double sigma;
  double weight;
  bool follows_viewer;
};

constexpr std::array<float, 3> LUMINANCE{0.2126f, 0.7152f, 0.0722f};
constexpr double EYE = eye_blur(ViewDistance::Normal);
constexpr std::array<Channel, 5> CHANNELS{{
    {LUMINANCE, EYE / 2, 0.25, true},
    {LUMINANCE, EYE, 1, true},
    {LUMINANCE, 6, 32, false},
    {{1, -1, 0}, EYE, 0.5, true},
    {{-0.5f, -0.5f, 1}, EYE, 0.5, true},
}};

// Passes over the screen end when one changes fewer than this share of the pixels.
constexpr int MAX_PASSES = 10;
constexpr double SETTLED_SHARE = 0.001;

struct Step {
  int dx, dy;
};
constexpr std::array<Step, 8> NEIGHBOURS{{{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}}};

// The kernel correlated with itself: how much a change at one pixel moves the blurred error
// that a change at another pixel meets.
std::vector<float> self_correlation(const std::vector<float>& k) {
  const int n = static_cast<int>(k.size());
  std::vector<float> out(2 * n - 1);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) out[i - j + n - 1] += k[i] * k[j];
  return out;
}

// One channel's error, blurred twice by its kernel (once for the eye, once for the effect of
// a change), so that what a change costs is read off at the pixel it touches.
class ChannelError {
 public:
  ChannelError(const Channel& c, double scale, PixelSize pixel, const std::vector<float>& error, int width, int height)
      : across_(self_correlation(gaussian_kernel(scale * c.sigma / pixel.width))),
        down_(self_correlation(gaussian_kernel(scale * c.sigma / pixel.height))),
        reach_x_(static_cast<int>(across_.size()) / 2),
        reach_y_(static_cast<int>(down_.size()) / 2),
        width_(width),
        height_(height),
        seen_(error.size()) {
    for (float& v : across_) v = static_cast<float>(v * c.weight);
    std::vector<float> rows(error.size());
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        float sum = 0;
        for (int d = std::max(-reach_x_, -x); d <= std::min(reach_x_, width - 1 - x); ++d)
          sum += across_[d + reach_x_] * error[index(x + d, y)];
        rows[index(x, y)] = sum;
      }
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        float sum = 0;
        for (int d = std::max(-reach_y_, -y); d <= std::min(reach_y_, height - 1 - y); ++d)
          sum += down_[d + reach_y_] * rows[index(x, y + d)];
        seen_[index(x, y)] = sum;
      }
  }

  float seen(int x, int y) const { return seen_[index(x, y)]; }
  float kernel(int dx, int dy) const {
    if (std::abs(dx) > reach_x_ || std::abs(dy) > reach_y_) return 0;
    return across_[dx + reach_x_] * down_[dy + reach_y_];
  }

  // The pixel at (px, py) changed by `amount` in this channel.
  void add(int px, int py, float amount) {
    for (int y = std::max(0, py - reach_y_); y <= std::min(height_ - 1, py + reach_y_); ++y) {
      const float row_amount = amount * down_[y - py + reach_y_];
      float* row = &seen_[index(0, y)];
      for (int x = std::max(0, px - reach_x_); x <= std::min(width_ - 1, px + reach_x_); ++x)
        row[x] += row_amount * across_[x - px + reach_x_];
    }
  }

 private:
  size_t index(int x, int y) const { return static_cast<size_t>(y) * width_ + x; }

  std::vector<float> across_, down_;
  int reach_x_, reach_y_, width_, height_;
  std::vector<float> seen_;
};

float project(const std::array<float, 3>& mix, const LinearRgb& c) {
  return mix[0] * c.r + mix[1] * c.g + mix[2] * c.b;
}

}  // namespace

IndexGrid refine_for_viewing(const LinearImage& image, const Palette& palette, IndexGrid screen, PixelSize pixel,
                             ViewDistance view) {
  const double distance_scale = eye_blur(view) / EYE;
  const int width = image.width, height = image.height;
  const std::vector<LinearRgb>& colours = palette.colours();
  // Each palette colour in every channel.
  std::vector<std::array<float, CHANNELS.size()>> colour_in(colours.size());
  for (size_t i = 0; i < colours.size(); ++i)
    for (size_t k = 0; k < CHANNELS.size(); ++k) colour_in[i][k] = project(CHANNELS[k].from_rgb, colours[i]);

  std::vector<ChannelError> errors;
  {
    std::vector<LinearRgb> wanted(image.pixels.size());
    for (size_t i = 0; i < wanted.size(); ++i) wanted[i] = palette.reachable(image.pixels[i]);
    std::vector<float> error(wanted.size());
    for (size_t k = 0; k < CHANNELS.size(); ++k) {
      for (size_t i = 0; i < error.size(); ++i)
        error[i] = colour_in[screen.indices[i]][k] - project(CHANNELS[k].from_rgb, wanted[i]);
      errors.emplace_back(CHANNELS[k], CHANNELS[k].follows_viewer ? distance_scale : 1.0, pixel, error, width, height);
    }
  }

  // Change in total squared seen error when pixel p changes by `change` (per channel), and,
  // for a swap, pixel q = p + step by minus that.
  using Change = std::array<float, CHANNELS.size()>;
  auto change_between = [&](int from, int to) {
    Change c;
    for (size_t k = 0; k < c.size(); ++k) c[k] = colour_in[to][k] - colour_in[from][k];
    return c;
  };
  auto recolour_cost = [&](int x, int y, const Change& c) {
    double cost = 0;
    for (size_t k = 0; k < c.size(); ++k)
      if (c[k] != 0) cost += c[k] * (2 * errors[k].seen(x, y) + c[k] * errors[k].kernel(0, 0));
    return cost;
  };
  auto swap_cost = [&](int x, int y, Step s, const Change& c) {
    double cost = 0;
    for (size_t k = 0; k < c.size(); ++k)
      if (c[k] != 0)
        cost += 2 * c[k] *
                (errors[k].seen(x, y) - errors[k].seen(x + s.dx, y + s.dy) +
                 c[k] * (errors[k].kernel(0, 0) - errors[k].kernel(s.dx, s.dy)));
    return cost;
  };
  auto apply = [&](int x, int y, const Change& c, float sign) {
    for (size_t k = 0; k < c.size(); ++k)
      if (c[k] != 0) errors[k].add(x, y, sign * c[k]);
  };

  const int n_colours = static_cast<int>(colours.size());
  for (int pass = 0; pass < MAX_PASSES; ++pass) {
    long changed = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        const int current = screen.at(x, y);
        double best = 0;
        int best_colour = -1;
        const Step* best_swap = nullptr;
        for (int to = 0; to < n_colours; ++to) {
          if (to == current) continue;
          const double cost = recolour_cost(x, y, change_between(current, to));
          if (cost < best) best = cost, best_colour = to, best_swap = nullptr;
        }
        for (const Step& s : NEIGHBOURS) {
          const int qx = x + s.dx, qy = y + s.dy;
          if (qx < 0 || qx >= width || qy < 0 || qy >= height || screen.at(qx, qy) == current) continue;
          const double cost = swap_cost(x, y, s, change_between(current, screen.at(qx, qy)));
          if (cost < best) best = cost, best_colour = screen.at(qx, qy), best_swap = &s;
        }
        if (best_colour < 0) continue;
        ++changed;
        const Change c = change_between(current, best_colour);
        apply(x, y, c, 1);
        screen.at(x, y) = static_cast<uint8_t>(best_colour);
        if (best_swap) {
          apply(x + best_swap->dx, y + best_swap->dy, c, -1);
          screen.at(x + best_swap->dx, y + best_swap->dy) = static_cast<uint8_t>(current);
        }
      }
    if (changed < SETTLED_SHARE * width * height) break;
  }
  return screen;
}

}  // namespace vexo::picture
