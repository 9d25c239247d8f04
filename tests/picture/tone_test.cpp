// Tones kept by the dithering: even greys, deep shadows, colours out of reach, Hercules luminance.
#include <gtest/gtest.h>

#include "picture/colour.hpp"
#include "picture/convert.hpp"

using namespace vexo::picture;

namespace {

// Mean linear luminance of the screen as it is dithered for (Hercules lit = full brightness).
double mean_light(const IndexGrid& grid, Adapter adapter) {
  const Palette palette = dither_palette(adapter);
  double sum = 0;
  for (uint8_t i : grid.indices) sum += luminance(palette.colours()[i]);
  return sum / grid.indices.size();
}

struct ToneCase {
  DitherMethod method;
  float level;  // linear grey
};

class ToneTest : public testing::TestWithParam<std::tuple<ToneCase, Adapter>> {};

// Dithering keeps the light of an even grey: 50% linear grey lights about half the pixels.
// (Atkinson passes on only three quarters of the error, so it is left out on purpose.)
TEST_P(ToneTest, EvenGreyKeepsItsMeanLight) {
  const auto& [c, adapter] = GetParam();
  LinearImage grey(160, 120);
  std::fill(grey.pixels.begin(), grey.pixels.end(), LinearRgb{c.level, c.level, c.level});
  const IndexGrid grid = convert_picture(grey, adapter, {Framing::Crop, c.method});
  EXPECT_NEAR(mean_light(grid, adapter), c.level, 0.015);
}

INSTANTIATE_TEST_SUITE_P(
    Greys, ToneTest,
    testing::Combine(testing::Values(ToneCase{DitherMethod::Search, 0.05f}, ToneCase{DitherMethod::Search, 0.214f},
                                     ToneCase{DitherMethod::Search, 0.5f}, ToneCase{DitherMethod::Search, 0.9f},
                                     ToneCase{DitherMethod::FloydSteinberg, 0.05f},
                                     ToneCase{DitherMethod::FloydSteinberg, 0.214f},
                                     ToneCase{DitherMethod::FloydSteinberg, 0.5f},
                                     ToneCase{DitherMethod::FloydSteinberg, 0.9f}, ToneCase{DitherMethod::Sierra, 0.5f},
                                     ToneCase{DitherMethod::Sierra, 0.2f}, ToneCase{DitherMethod::Bayer, 0.5f},
                                     ToneCase{DitherMethod::Bayer, 0.2f}),
                     testing::Values(Adapter::Cga, Adapter::Hgc)),
    [](const auto& info) {
      const ToneCase c = std::get<0>(info.param);
      std::string name(dither_name(c.method));
      std::replace(name.begin(), name.end(), '-', '_');
      return name + "_" + std::to_string(static_cast<int>(c.level * 1000)) +
             (std::get<1>(info.param) == Adapter::Cga ? "_cga" : "_hgc");
    });

// In a deep shadow a few dots carry all the light: 2% grey must keep them, within a tenth of
// its light, rather than turn black.
TEST(Tone, DeepShadowKeepsItsSparseDots) {
  for (DitherMethod method : {DitherMethod::Search, DitherMethod::FloydSteinberg})
    for (Adapter adapter : {Adapter::Cga, Adapter::Hgc}) {
      LinearImage shadow(320, 240);
      std::fill(shadow.pixels.begin(), shadow.pixels.end(), LinearRgb{0.02f, 0.02f, 0.02f});
      const IndexGrid grid = convert_picture(shadow, adapter, {Framing::Crop, method});
      EXPECT_NEAR(mean_light(grid, adapter), 0.02, 0.002)
          << dither_name(method) << (adapter == Adapter::Cga ? " cga" : " hgc");
    }
}

// A colour the four CGA colours cannot mix (pure red) must not pile up error: the grey area
// right after it keeps its own tone instead of paying for the red one.
TEST(Tone, OutOfReachColourDoesNotSpoilTheNextArea) {
  LinearImage picture(320, 240);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) picture.at(x, y) = x < 160 ? LinearRgb{1, 0, 0} : LinearRgb{0.5f, 0.5f, 0.5f};
  const IndexGrid grid = convert_picture(picture, Adapter::Cga, {});
  const Palette palette = dither_palette(Adapter::Cga);
  double light = 0;
  int count = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 160; x < 176; ++x, ++count) light += luminance(palette.colours()[grid.at(x, y)]);
  EXPECT_NEAR(light / count, 0.5, 0.02);
}

// A monochrome screen shows colours by their light: magenta (a third as bright as white)
// becomes about a third lit, not solid white.
TEST(Tone, HerculesShowsColoursByLuminance) {
  LinearImage magenta(160, 120);
  const LinearRgb colour = linear_from_srgb8(0xFF, 0x55, 0xFF);
  std::fill(magenta.pixels.begin(), magenta.pixels.end(), colour);
  const IndexGrid grid = convert_picture(magenta, Adapter::Hgc, {});
  EXPECT_NEAR(mean_light(grid, Adapter::Hgc), luminance(colour), 0.015);
}

}  // namespace
