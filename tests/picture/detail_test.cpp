// Detail and colour kept by the converter: grey stays grey on the CGA, thin lines survive the search.
#include <gtest/gtest.h>

#include "picture/colour.hpp"
#include "picture/convert.hpp"

using namespace vexo::picture;

namespace {

const char* screen_name(Adapter adapter) { return adapter == Adapter::Cga ? "cga" : "hgc"; }

// A grey picture: a ramp from black to white across, with a darker and a lighter disc on it
// (edges and tones in one small fixture).
LinearImage grey_picture() {
  LinearImage picture(160, 120);
  for (int y = 0; y < picture.height; ++y)
    for (int x = 0; x < picture.width; ++x) {
      float v = float(x) / (picture.width - 1);
      const int dx = x - 50, dy = y - 60, ex = x - 110, ey = y - 60;
      if (dx * dx + dy * dy < 25 * 25) v *= 0.3f;
      if (ex * ex + ey * ey < 25 * 25) v = 0.5f + 0.5f * v;
      v *= v;  // linear light, so that the shadows get their share
      picture.at(x, y) = {v, v, v};
    }
  return picture;
}

struct Tint {
  double tinted_share;            // cyan or magenta dots among all
  double mean_r, mean_g, mean_b;  // mean linear light of the screen
};

Tint tint_of(const IndexGrid& grid) {
  const Palette palette = dither_palette(Adapter::Cga);
  Tint t{0, 0, 0, 0};
  for (uint8_t i : grid.indices) {
    t.tinted_share += i == 1 || i == 2;
    t.mean_r += palette.colours()[i].r, t.mean_g += palette.colours()[i].g, t.mean_b += palette.colours()[i].b;
  }
  const double n = grid.indices.size();
  return {t.tinted_share / n, t.mean_r / n, t.mean_g / n, t.mean_b / n};
}

// On the CGA no mix with cyan or magenta is grey (both bring blue), so a grey picture must be
// drawn in black and white: the search may not use more tinted dots than error diffusion, and
// the screen's light must stay neutral, at every viewing distance.
TEST(Grey, StaysGreyOnTheCga) {
  const LinearImage picture = grey_picture();
  const Tint diffused = tint_of(convert_picture(picture, Adapter::Cga, {Framing::Crop, DitherMethod::FloydSteinberg}));
  for (const ViewName& v : VIEW_NAMES) {
    const Tint t = tint_of(convert_picture(picture, Adapter::Cga, {Framing::Crop, DitherMethod::Search, v.view}));
    EXPECT_LE(t.tinted_share, std::max(diffused.tinted_share, 0.002)) << v.name;
    // Blue shows a tint first: it is what cyan and magenta dots add to a grey.
    auto blue_excess = [](const Tint& tint) { return tint.mean_b - (tint.mean_r + tint.mean_g) / 2; };
    EXPECT_LE(blue_excess(t), std::max(blue_excess(diffused), 0.002)) << v.name;
  }
}

// A colour picture still gets its colours: the same disc in a clear cyan is drawn mostly with
// cyan dots, so keeping grey grey is not bought by dropping colour.
TEST(Grey, ColourStillUsesTheColours) {
  LinearImage picture(160, 120);
  std::fill(picture.pixels.begin(), picture.pixels.end(), LinearRgb{0.05f, 0.6f, 0.6f});
  const Tint t = tint_of(convert_picture(picture, Adapter::Cga, {}));
  EXPECT_GT(t.tinted_share, 0.5);
  EXPECT_NEAR(t.mean_g, 0.6, 0.03);
}

// Thin lines on grey: one-pixel black and white lines, drawn at the screen's own size so that
// each falls on one line of pixels.
struct LineCase {
  Adapter adapter;
  bool across;  // lines run across the screen (one scan line each) or down it (one column)
};

class ThinLineTest : public testing::TestWithParam<LineCase> {};

// A line's contrast is the light on its own pixels against the grey beside it. Error diffusion
// keeps nearly all of it; the search, which judges from near as well as from the distance it
// aims at, must keep as much when it aims at near and most of it at the normal distance, where
// smoother tone is worth a little of it. (From far away fine lines may soften: not tested.)
TEST_P(ThinLineTest, SurviveTheSearch) {
  const LineCase& c = GetParam();
  const AdapterGeometry& g = geometry(c.adapter);
  constexpr int SPACING = 8;
  constexpr float GREY = 0.2f;  // linear: a mid grey to the eye
  // Square-pixel picture whose rows map one to one onto screen lines when shrunk to them.
  LinearImage picture(g.width, g.height);
  auto line_at = [&](int x, int y) {
    const int place = c.across ? y : x;
    return place % SPACING == SPACING / 2 ? (place / SPACING % 2 ? 1 : -1) : 0;  // 1 white, -1 black
  };
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x) {
      const int line = line_at(x, y);
      const float v = line > 0 ? 1.0f : line < 0 ? 0.0f : GREY;
      picture.at(x, y) = {v, v, v};
    }
  const Palette palette = dither_palette(c.adapter);
  // Contrast of the lines: mean light on white lines minus mean light on black lines.
  auto contrast = [&](const IndexGrid& grid) {
    double white = 0, black = 0;
    long whites = 0, blacks = 0;
    for (int y = 0; y < g.height; ++y)
      for (int x = 0; x < g.width; ++x) {
        const double light = luminance(palette.colours()[grid.at(x, y)]);
        if (line_at(x, y) > 0) white += light, ++whites;
        if (line_at(x, y) < 0) black += light, ++blacks;
      }
    return white / whites - black / blacks;
  };
  const double diffused =
      contrast(dither(picture, palette, DitherMethod::FloydSteinberg, pixel_size(g), ViewDistance::Normal));
  struct Kept {
    ViewDistance view;
    double share;
  };
  for (const Kept& k : {Kept{ViewDistance::Near, 0.95}, Kept{ViewDistance::Normal, 0.85}}) {
    const double searched = contrast(dither(picture, palette, DitherMethod::Search, pixel_size(g), k.view));
    EXPECT_GE(searched, k.share * diffused) << screen_name(c.adapter) << " " << view_name(k.view).name;
  }
}

INSTANTIATE_TEST_SUITE_P(Lines, ThinLineTest,
                         testing::Values(LineCase{Adapter::Hgc, true}, LineCase{Adapter::Hgc, false},
                                         LineCase{Adapter::Cga, true}, LineCase{Adapter::Cga, false}),
                         [](const auto& info) {
                           return std::string(screen_name(info.param.adapter)) +
                                  (info.param.across ? "_across" : "_down");
                         });

}  // namespace
