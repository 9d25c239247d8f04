// The dither search: moving and recolouring dots until the blurred screen is closest to the picture.
#include "picture/search.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "picture/exact_math.hpp"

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

// The loops below are built for the widest vectors the processor has. Each element gets the
// same operations in the same order whatever the width (and the library is built without
// fused multiply-adds), so the screen comes out the same bits everywhere.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__)
#define VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define VECTOR_CLONES
#endif

// out[i] += amount * in[i]: the one inner loop of the blurs and of every change.
VECTOR_CLONES void add_scaled(float* __restrict out, const float* __restrict in, float amount, int count) {
  for (int i = 0; i < count; ++i) out[i] += amount * in[i];
}

// Pixels whose candidate changes are costed together, in the processor's vectors.
constexpr int RUN = 16;
using RunCosts = std::array<double, RUN>;

// A plane of floats, one per pixel, each row with a spare zero before it and after it up to a
// whole number of runs and one more, so that any run of a row and its neighbours can be read.
class Plane {
 public:
  // A run may start at any pixel of a row and reaches RUN pixels on, and one more for a swap
  // with the neighbour after it: room for that past the row's last pixel, and one before it.
  Plane(int width, int height)
      : stride_((width + RUN - 1) / RUN * RUN + RUN + 2), values_(static_cast<size_t>(stride_) * height) {}
  float* row(int y) { return &values_[static_cast<size_t>(y) * stride_ + 1]; }
  const float* row(int y) const { return &values_[static_cast<size_t>(y) * stride_ + 1]; }

 private:
  int stride_;
  std::vector<float> values_;
};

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
        seen_(width, height) {
    for (float& v : across_) v = static_cast<float>(v * c.weight);
    std::vector<float> rows(error.size());
    const auto line = [width](int y) { return static_cast<size_t>(y) * width; };
    for (int y = 0; y < height; ++y) blur_row(&error[line(y)], &rows[line(y)]);
    // Down the columns a whole row at a time: every pixel of a row has the same taps.
    for (int y = 0; y < height; ++y)
      for (int d = std::max(-reach_y_, -y); d <= std::min(reach_y_, height - 1 - y); ++d)
        add_scaled(seen_.row(y), &rows[line(y + d)], down_[d + reach_y_], width);
  }

  const float* seen_row(int y) const { return seen_.row(y); }
  float kernel(int dx, int dy) const {
    if (std::abs(dx) > reach_x_ || std::abs(dy) > reach_y_) return 0;
    return across_[dx + reach_x_] * down_[dy + reach_y_];
  }

  // The pixel at (px, py) changed by `amount` in this channel, and then, if `other_amount` is
  // not zero, the pixel at (qx, qy) by that; each row gets both before the next row, which
  // leaves every sum as the two changes one after the other would.
  void add(int px, int py, float amount, int qx = 0, int qy = 0, float other_amount = 0) {
    const bool both = other_amount != 0;
    const int from_y = std::max(0, std::min(py, both ? qy : py) - reach_y_);
    const int to_y = std::min(height_ - 1, std::max(py, both ? qy : py) + reach_y_);
    for (int y = from_y; y <= to_y; ++y) {
      add_to_row(y, px, py, amount);
      if (both) add_to_row(y, qx, qy, other_amount);
    }
  }

 private:
  // Row y's share of a change of `amount` at (px, py).
  void add_to_row(int y, int px, int py, float amount) {
    if (std::abs(y - py) > reach_y_) return;
    const int from_x = std::max(0, px - reach_x_), to_x = std::min(width_ - 1, px + reach_x_);
    add_scaled(seen_.row(y) + from_x, &across_[from_x - px + reach_x_], amount * down_[y - py + reach_y_],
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
  Plane seen_;
};

// One used channel as the pixels of row y see it: the blurred error and each pixel's colour in
// the channel, on the rows above, at and below (the row itself where there is none).
struct ChannelRows {
  std::array<const float*, 3> seen, colour;
  float kernel_centre;
  std::array<float, NEIGHBOURS.size()> kernel_around;
};

// One channel's terms of a run's costs, added to `cost`: for each pixel, changing by c (its
// colour's value in the channel to `to`'s, or to its neighbour's, times `inside`), with seen
// error `seen` at it and `seen_q` at the neighbour, costs c * (2 seen + c k) for a recolouring
// and 2 c (seen - seen_q + c k) for a swap, k the kernel at the pixel (minus at the neighbour).
// Apart from the float in which to_colour is given, the arguments are runs of RUN values.
inline void add_recolour_terms(double* __restrict cost, const float* __restrict seen, const float* __restrict colour,
                               float to, float kernel) {
  for (int i = 0; i < RUN; ++i) {
    const float c = to - colour[i];
    cost[i] += c * (2 * seen[i] + c * kernel);
  }
}
inline void add_swap_terms(double* __restrict cost, const float* __restrict seen, const float* __restrict seen_q,
                           const float* __restrict colour, const float* __restrict colour_q,
                           const float* __restrict inside, float kernel_step) {
  for (int i = 0; i < RUN; ++i) {
    // Times zero where there is no swap: a zero change, whose terms add nothing.
    const float c = (colour_q[i] - colour[i]) * inside[i];
    cost[i] += 2 * c * (seen[i] - seen_q[i] + c * kernel_step);
  }
}

// Change in total squared seen error for each of the RUN pixels from x and each of its
// candidates: taking palette colour `to` (zero where the pixel has it already), for each colour
// in turn, then swapping colours with each neighbour in the order of NEIGHBOURS (the pixel
// changes by the difference, the neighbour by minus that; zero where the two have the same
// colour or the neighbour is off the screen). Each channel's term is added in the channels'
// order. `inside` holds, by dx + 1, runs of 1 where the neighbour dx across is on the row (0
// where not), `row_inside` by dy + 1 whether the row dy down is on the screen; `least` gets
// each pixel's least cost.
VECTOR_CLONES void run_costs(const ChannelRows* channels, size_t n_used,
                             const std::array<float, CHANNELS.size()>* colour_in, int n_colours, int x,
                             const std::array<const float*, 3>& inside, const std::array<bool, 3>& row_inside,
                             RunCosts* candidates, RunCosts& least) {
  for (int to = 0; to < n_colours; ++to) {
    RunCosts& cost = candidates[to];
    cost.fill(0);
    for (size_t u = 0; u < n_used; ++u)
      add_recolour_terms(cost.data(), channels[u].seen[1] + x, channels[u].colour[1] + x, colour_in[to][u],
                         channels[u].kernel_centre);
  }
  for (size_t q = 0; q < NEIGHBOURS.size(); ++q) {
    const Step s = NEIGHBOURS[q];
    RunCosts& cost = candidates[n_colours + q];
    cost.fill(0);
    if (!row_inside[1 + s.dy]) continue;
    for (size_t u = 0; u < n_used; ++u) {
      const ChannelRows& r = channels[u];
      add_swap_terms(cost.data(), r.seen[1] + x, r.seen[1 + s.dy] + s.dx + x, r.colour[1] + x,
                     r.colour[1 + s.dy] + s.dx + x, inside[1 + s.dx] + x, r.kernel_centre - r.kernel_around[q]);
    }
  }
  least = candidates[0];
  for (size_t k = 1; k < n_colours + NEIGHBOURS.size(); ++k)
    for (int i = 0; i < RUN; ++i) least[i] = std::min(least[i], candidates[k][i]);
}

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
  // Each palette colour in every used channel, and each pixel's colour there (padded rows).
  std::vector<std::array<float, CHANNELS.size()>> colour_in(colours.size());
  for (size_t i = 0; i < colours.size(); ++i)
    for (size_t u = 0; u < n_used; ++u) colour_in[i][u] = project(CHANNELS[used[u]].from_rgb, colours[i]);
  std::vector<Plane> shown(n_used, Plane(width, height));
  auto show = [&](int x, int y, int colour) {
    screen.at(x, y) = static_cast<uint8_t>(colour);
    for (size_t u = 0; u < n_used; ++u) shown[u].row(y)[x] = colour_in[colour][u];
  };
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) show(x, y, screen.at(x, y));

  std::vector<ChannelError> errors;
  {
    std::vector<LinearRgb> wanted(image.pixels.size());
    for (size_t i = 0; i < wanted.size(); ++i) wanted[i] = palette.reachable(image.pixels[i]);
    std::vector<float> error(wanted.size());
    for (size_t u = 0; u < n_used; ++u) {
      const Channel& channel = CHANNELS[used[u]];
      for (size_t i = 0; i < error.size(); ++i)
        error[i] = colour_in[screen.indices[i]][u] - project(channel.from_rgb, wanted[i]);
      errors.emplace_back(channel, channel.follows_viewer ? distance_scale : 1.0, pixel, error, width, height);
    }
  }
  std::array<ChannelRows, CHANNELS.size()> rows;
  for (size_t u = 0; u < n_used; ++u) {
    rows[u].kernel_centre = errors[u].kernel(0, 0);
    for (size_t q = 0; q < NEIGHBOURS.size(); ++q)
      rows[u].kernel_around[q] = errors[u].kernel(NEIGHBOURS[q].dx, NEIGHBOURS[q].dy);
  }

  // Each pixel in turn takes the cheapest of its recolourings and swaps, the recolourings
  // first and the neighbours in order, when that lowers the error. A run of pixels is costed
  // at once; a change makes the costs after it stale, so the next run starts just after it.
  // Pixels of a run past the row's end are costed too, from the planes' spare zeros, and left.
  std::vector<RunCosts> candidates(colours.size() + NEIGHBOURS.size());
  // 1 where the pixel x and its neighbour x + dx are both on the row, by dx + 1 and x.
  // (A run starting at the row's last pixel reaches RUN - 1 past it.)
  const int runs_width = (width + RUN - 1) / RUN * RUN + RUN;
  std::array<std::vector<float>, 3> inside_row;
  std::array<const float*, 3> inside;
  for (int dx = -1; dx <= 1; ++dx) {
    for (int x = 0; x < runs_width; ++x)
      inside_row[dx + 1].push_back(x < width && x + dx >= 0 && x + dx < width ? 1.0f : 0.0f);
    inside[dx + 1] = inside_row[dx + 1].data();
  }
  for (int pass = 0; pass < MAX_PASSES; ++pass) {
    long changed = 0;
    for (int y = 0; y < height; ++y) {
      for (size_t u = 0; u < n_used; ++u)
        for (int dy = -1; dy <= 1; ++dy) {
          const int row = std::clamp(y + dy, 0, height - 1);
          rows[u].seen[1 + dy] = errors[u].seen_row(row);
          rows[u].colour[1 + dy] = shown[u].row(row);
        }
      const std::array<bool, 3> row_inside{y > 0, true, y + 1 < height};
      for (int x = 0; x < width;) {
        RunCosts least;
        run_costs(rows.data(), n_used, colour_in.data(), n_colours, x, inside, row_inside, candidates.data(), least);
        int at = 0;
        while (at < RUN && x + at < width && !(least[at] < 0)) ++at;
        if (at == RUN || x + at >= width) {
          x += RUN;
          continue;
        }
        const int px = x + at, current = screen.at(px, y);
        size_t best = 0;
        for (size_t k = 1; k < candidates.size(); ++k)
          if (candidates[k][at] < candidates[best][at]) best = k;
        ++changed;
        if (best < colours.size()) {
          for (size_t u = 0; u < n_used; ++u) {
            const float c = colour_in[best][u] - colour_in[current][u];
            if (c != 0) errors[u].add(px, y, c);
          }
          show(px, y, static_cast<int>(best));
        } else {
          const Step& s = NEIGHBOURS[best - colours.size()];
          const int qx = px + s.dx, qy = y + s.dy, other = screen.at(qx, qy);
          for (size_t u = 0; u < n_used; ++u) {
            const float c = colour_in[other][u] - colour_in[current][u];
            if (c != 0) errors[u].add(px, y, c, qx, qy, -c);
          }
          show(px, y, other);
          show(qx, qy, current);
        }
        x = px + 1;
      }
    }
    if (changed < SETTLED_SHARE * width * height) break;
  }
  return screen;
}

}  // namespace vexo::picture
