// The dither search: moving and recolouring dots until the blurred screen is closest to the picture.
#include "search.hpp"

#include <algorithm>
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

// out[i] += amount * in[i]: the one inner loop of the blurs and of every change, built for the
// widest vectors the processor has. Each element gets the same multiply and add whatever the
// width (no fused multiply-add), so the screen comes out the same bits everywhere.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
__attribute__((target_clones("avx512f", "avx2", "default")))
#endif
void add_scaled(float* __restrict out, const float* __restrict in, float amount, int count) {
  for (int i = 0; i < count; ++i) out[i] += amount * in[i];
}

// One channel's error, blurred twice by its kernel (once for the eye, once for the effect of
// a change), so that what a change costs is read off at the pixel it touches. Each blurred
// value is the sum of its taps from the lowest offset up, as the clamped kernel reaches it.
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
    for (int y = 0; y < height; ++y) blur_row(&error[index(0, y)], &rows[index(0, y)]);
    // Down the columns a whole row at a time: every pixel of a row has the same taps.
    for (int y = 0; y < height; ++y)
      for (int d = std::max(-reach_y_, -y); d <= std::min(reach_y_, height - 1 - y); ++d)
        add_scaled(&seen_[index(0, y)], &rows[index(0, y + d)], down_[d + reach_y_], width);
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) near_[(dy + 1) * 3 + dx + 1] = kernel(dx, dy);
  }

  const float* seen_row(int y) const { return &seen_[index(0, y)]; }
  // The kernel at a step of at most one pixel each way.
  float near(int dx, int dy) const { return near_[(dy + 1) * 3 + dx + 1]; }

  // The pixel at (px, py) changed by `amount` in this channel, and then, if `other_amount` is
  // not zero, the pixel at (qx, qy) by that; each row gets both before the next row, which
  // leaves every sum as the two changes one after the other would.
  void add(int px, int py, float amount, int qx = 0, int qy = 0, float other_amount = 0) {
    const int from_y = std::max(0, std::min(py, other_amount != 0 ? qy : py) - reach_y_);
    const int to_y = std::min(height_ - 1, std::max(py, other_amount != 0 ? qy : py) + reach_y_);
    for (int y = from_y; y <= to_y; ++y) {
      add_to_row(y, px, py, amount);
      if (other_amount != 0) add_to_row(y, qx, qy, other_amount);
    }
  }

 private:
  size_t index(int x, int y) const { return static_cast<size_t>(y) * width_ + x; }

  float kernel(int dx, int dy) const {
    if (std::abs(dx) > reach_x_ || std::abs(dy) > reach_y_) return 0;
    return across_[dx + reach_x_] * down_[dy + reach_y_];
  }

  // Row y's share of a change of `amount` at (px, py).
  void add_to_row(int y, int px, int py, float amount) {
    if (std::abs(y - py) > reach_y_) return;
    const int from_x = std::max(0, px - reach_x_), to_x = std::min(width_ - 1, px + reach_x_);
    add_scaled(&seen_[index(from_x, y)], &across_[from_x - px + reach_x_], amount * down_[y - py + reach_y_],
               to_x - from_x + 1);
  }

  // One row across: the pixels the whole kernel reaches tap by tap, those near the ends alone.
  void blur_row(const float* in, float* out) const {
    const int first = reach_x_, last = width_ - 1 - reach_x_;
    for (int x = 0; x < width_; ++x) {
      if (x >= first && x <= last) continue;
      for (int d = std::max(-reach_x_, -x); d <= std::min(reach_x_, width_ - 1 - x); ++d)
        out[x] += across_[d + reach_x_] * in[x + d];
    }
    if (first > last) return;
    for (int d = -reach_x_; d <= reach_x_; ++d)
      add_scaled(out + first, in + first + d, across_[d + reach_x_], last - first + 1);
  }

  std::vector<float> across_, down_;
  int reach_x_, reach_y_, width_, height_;
  std::vector<float> seen_;
  std::array<float, 9> near_;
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
  const int n_colours = static_cast<int>(colours.size());
  // The channels in which some palette colours differ (on the Hercules screen only light does);
  // the others add nothing to any change's cost and are left out.
  std::vector<size_t> used;
  for (size_t k = 0; k < CHANNELS.size(); ++k)
    for (const LinearRgb& c : colours)
      if (project(CHANNELS[k].from_rgb, c) != project(CHANNELS[k].from_rgb, colours[0])) {
        used.push_back(k);
        break;
      }
  const size_t n_used = used.size();

  std::vector<ChannelError> errors;
  {
    std::vector<LinearRgb> wanted(image.pixels.size());
    for (size_t i = 0; i < wanted.size(); ++i) wanted[i] = palette.reachable(image.pixels[i]);
    std::vector<float> error(wanted.size());
    for (size_t k : used) {
      std::vector<float> colour_in(colours.size());
      for (size_t i = 0; i < colours.size(); ++i) colour_in[i] = project(CHANNELS[k].from_rgb, colours[i]);
      for (size_t i = 0; i < error.size(); ++i)
        error[i] = colour_in[screen.indices[i]] - project(CHANNELS[k].from_rgb, wanted[i]);
      errors.emplace_back(CHANNELS[k], CHANNELS[k].follows_viewer ? distance_scale : 1.0, pixel, error, width, height);
    }
  }

  // The change in each used channel from one palette colour to another, by the pair.
  using Change = std::array<float, CHANNELS.size()>;
  std::vector<Change> changes(colours.size() * colours.size());
  for (int from = 0; from < n_colours; ++from)
    for (int to = 0; to < n_colours; ++to)
      for (size_t u = 0; u < n_used; ++u)
        changes[from * n_colours + to][u] =
            project(CHANNELS[used[u]].from_rgb, colours[to]) - project(CHANNELS[used[u]].from_rgb, colours[from]);

  // Change in total squared seen error when pixel p changes by `c` (per channel), and, for a
  // swap, pixel q = p + step by minus that. Each term is summed in the channels' order.
  std::array<const float*, CHANNELS.size() * 3> rows{};  // each used channel's rows y-1, y, y+1
  auto recolour_cost = [&](int x, const Change& c) {
    double cost = 0;
    for (size_t u = 0; u < n_used; ++u)
      if (c[u] != 0) cost += c[u] * (2 * rows[3 * u + 1][x] + c[u] * errors[u].near(0, 0));
    return cost;
  };
  auto swap_cost = [&](int x, Step s, const Change& c) {
    double cost = 0;
    for (size_t u = 0; u < n_used; ++u)
      if (c[u] != 0)
        cost += 2 * c[u] *
                (rows[3 * u + 1][x] - rows[3 * u + 1 + s.dy][x + s.dx] +
                 c[u] * (errors[u].near(0, 0) - errors[u].near(s.dx, s.dy)));
    return cost;
  };

  for (int pass = 0; pass < MAX_PASSES; ++pass) {
    long changed = 0;
    for (int y = 0; y < height; ++y) {
      for (size_t u = 0; u < n_used; ++u)
        for (int dy = -1; dy <= 1; ++dy) rows[3 * u + 1 + dy] = errors[u].seen_row(std::clamp(y + dy, 0, height - 1));
      for (int x = 0; x < width; ++x) {
        const int current = screen.at(x, y);
        double best = 0;
        int best_colour = -1;
        const Step* best_swap = nullptr;
        for (int to = 0; to < n_colours; ++to) {
          if (to == current) continue;
          const double cost = recolour_cost(x, changes[current * n_colours + to]);
          if (cost < best) best = cost, best_colour = to, best_swap = nullptr;
        }
        for (const Step& s : NEIGHBOURS) {
          const int qx = x + s.dx, qy = y + s.dy;
          if (qx < 0 || qx >= width || qy < 0 || qy >= height) continue;
          const int other = screen.at(qx, qy);
          if (other == current) continue;
          const double cost = swap_cost(x, s, changes[current * n_colours + other]);
          if (cost < best) best = cost, best_colour = other, best_swap = &s;
        }
        if (best_colour < 0) continue;
        ++changed;
        const Change& c = changes[current * n_colours + best_colour];
        screen.at(x, y) = static_cast<uint8_t>(best_colour);
        if (best_swap) {
          const int qx = x + best_swap->dx, qy = y + best_swap->dy;
          for (size_t u = 0; u < n_used; ++u)
            if (c[u] != 0) errors[u].add(x, y, c[u], qx, qy, -c[u]);
          screen.at(qx, qy) = static_cast<uint8_t>(current);
        } else {
          for (size_t u = 0; u < n_used; ++u)
            if (c[u] != 0) errors[u].add(x, y, c[u]);
        }
      }
    }
    if (changed < SETTLED_SHARE * width * height) break;
  }
  return screen;
}

}  // namespace vexo::picture
