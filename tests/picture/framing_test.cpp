// Framing for a 4:3 screen: shapes stay round on both adapters; fit leaves black bars.
#include <gtest/gtest.h>

#include "picture/convert.hpp"

using namespace vexo::picture;

namespace {

// A white disc of the given diameter centred on a black picture.
LinearImage disc_picture(int width, int height, double diameter) {
  LinearImage image(width, height);
  const double r = diameter / 2, cx = width / 2.0, cy = height / 2.0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
      if (dx * dx + dy * dy <= r * r) image.at(x, y) = {1, 1, 1};
    }
  return image;
}

struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  int width() const { return right - left + 1; }
  int height() const { return bottom - top + 1; }
};

Box lit_box(const IndexGrid& grid) {
  Box box;
  for (int y = 0; y < grid.height; ++y)
    for (int x = 0; x < grid.width; ++x)
      if (grid.at(x, y) != 0) {
        box.left = std::min(box.left, x), box.right = std::max(box.right, x);
        box.top = std::min(box.top, y), box.bottom = std::max(box.bottom, y);
      }
  return box;
}

struct FramingCase {
  const char* name;
  int width, height;  // source picture
  Framing framing;
  // The disc's expected extent as a fraction of the screen's width and height, worked out
  // by hand: the screen is 4:3, so a round disc spans width fraction * 4 == height fraction * 3.
  double width_fraction, height_fraction;
};

class FramingTest : public testing::TestWithParam<std::tuple<FramingCase, Adapter>> {};

TEST_P(FramingTest, DiscStaysRoundOnTheScreen) {
  const auto& [c, adapter] = GetParam();
  const AdapterGeometry& g = geometry(adapter);
  const IndexGrid grid =
      convert_picture(disc_picture(c.width, c.height, 240), adapter, {c.framing, DitherMethod::None});
  const Box box = lit_box(grid);
  EXPECT_NEAR(box.width(), c.width_fraction * g.width, 2.0);
  EXPECT_NEAR(box.height(), c.height_fraction * g.height, 2.0);
  EXPECT_NEAR(box.left + box.right, g.width - 1, 2.0) << "not centred across";
  EXPECT_NEAR(box.top + box.bottom, g.height - 1, 2.0) << "not centred down";
  // Seen on the 4:3 screen, the disc is as tall as it is wide.
  const double shown_width = box.width() * 4.0 / g.width, shown_height = box.height() * 3.0 / g.height;
  EXPECT_NEAR(shown_width / shown_height, 1.0, 0.03);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, FramingTest,
    testing::Combine(testing::Values(
                         // Already 4:3: both framings show all of it.
                         FramingCase{"same_crop", 400, 300, Framing::Crop, 240.0 / 400, 240.0 / 300},
                         FramingCase{"same_fit", 400, 300, Framing::Fit, 240.0 / 400, 240.0 / 300},
                         // Twice as wide as 4:3: crop keeps the middle 400 columns; fit shows 800 across
                         // and fills half the height.
                         FramingCase{"wide_crop", 800, 300, Framing::Crop, 240.0 / 400, 240.0 / 300},
                         FramingCase{"wide_fit", 800, 300, Framing::Fit, 240.0 / 800, 240.0 / 300 / 2},
                         // Tall: crop keeps the middle 300 of 600 lines; fit fills a quarter of the width.
                         FramingCase{"tall_crop", 400, 600, Framing::Crop, 240.0 / 400, 240.0 / 300},
                         FramingCase{"tall_fit", 400, 600, Framing::Fit, 240.0 / 400 * 0.5, 240.0 / 600}),
                     testing::Values(Adapter::Cga, Adapter::Hgc)),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) == Adapter::Cga ? "_cga" : "_hgc");
    });

// Fit pads with black: nothing outside the picture's own area is lit, even for a white picture.
TEST(Framing, FitLeavesBlackBars) {
  LinearImage white(800, 300);
  std::fill(white.pixels.begin(), white.pixels.end(), LinearRgb{1, 1, 1});
  for (Adapter adapter : {Adapter::Cga, Adapter::Hgc}) {
    const AdapterGeometry& g = geometry(adapter);
    const Box box = lit_box(convert_picture(white, adapter, {Framing::Fit, DitherMethod::FloydSteinberg}));
    EXPECT_EQ(box.width(), g.width);
    EXPECT_NEAR(box.height(), g.height / 2.0, 1.0);
  }
}

}  // namespace
