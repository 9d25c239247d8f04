// The PNG previews: pixels repeated to the screen's 4:3 shape, or the screen's exact pixels.
#include <gtest/gtest.h>

#include <map>

#include "picture/preview.hpp"

using namespace vexo::picture;

namespace {

// A screen whose every pixel tells where it is: red and green's low half the column, blue and
// green's high half the line.
std::vector<uint8_t> numbered_screen(const AdapterGeometry& g) {
  std::vector<uint8_t> rgb;
  for (int y = 0; y < g.height; ++y)
    for (int x = 0; x < g.width; ++x)
      rgb.insert(rgb.end(), {static_cast<uint8_t>(x & 0xFF), static_cast<uint8_t>((x >> 8) | (y >> 8) << 4),
                             static_cast<uint8_t>(y & 0xFF)});
  return rgb;
}

int column_of(const uint8_t* pixel) { return pixel[0] | (pixel[1] & 0x0F) << 8; }
int line_of(const uint8_t* pixel) { return pixel[2] | (pixel[1] >> 4) << 8; }

struct ShapeCase {
  Adapter adapter;
  int width, height;           // of the 4:3 preview
  int across;                  // times each column repeats
  int fewest_down, most_down;  // times each line repeats
};

class ShapePreviewTest : public testing::TestWithParam<ShapeCase> {};

// The 4:3 preview repeats pixels and never mixes them: every preview pixel is one screen
// pixel, columns repeat a fixed number of times, lines evenly two or three times (CGA) or once
// or twice (Hercules), in order, none left out.
TEST_P(ShapePreviewTest, RepeatsPixelsToTheScreensShape) {
  const ShapeCase& c = GetParam();
  const AdapterGeometry& g = geometry(c.adapter);
  const RgbPicture p = shape_preview(g, numbered_screen(g), PreviewShape::Screen);
  ASSERT_EQ(p.width, c.width);
  ASSERT_EQ(p.height, c.height);
  ASSERT_EQ(p.rgb.size(), static_cast<size_t>(p.width) * p.height * 3);
  std::map<int, int> line_repeats, column_repeats;
  for (int y = 0; y < p.height; ++y) {
    const uint8_t* row = &p.rgb[static_cast<size_t>(y) * p.width * 3];
    const int line = line_of(row);
    if (y > 0) {
      ASSERT_GE(line, line_of(row - p.width * 3)) << "lines out of order at row " << y;
    }
    for (int x = 0; x < p.width; ++x) ASSERT_EQ(line_of(row + 3 * x), line) << "a row mixes lines at " << x << "," << y;
    ++line_repeats[line];
    if (y == 0)
      for (int x = 0; x < p.width; ++x) ++column_repeats[column_of(row + 3 * x)];
  }
  ASSERT_EQ(static_cast<int>(column_repeats.size()), g.width);
  for (const auto& [column, times] : column_repeats) EXPECT_EQ(times, c.across) << "column " << column;
  ASSERT_EQ(static_cast<int>(line_repeats.size()), g.height);
  for (const auto& [line, times] : line_repeats) {
    EXPECT_GE(times, c.fewest_down) << "line " << line;
    EXPECT_LE(times, c.most_down) << "line " << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Screens, ShapePreviewTest,
                         testing::Values(ShapeCase{Adapter::Cga, 640, 480, 2, 2, 3},
                                         ShapeCase{Adapter::Hgc, 720, 540, 1, 1, 2}),
                         [](const auto& info) { return info.param.adapter == Adapter::Cga ? "cga" : "hgc"; });

TEST(ExactPreview, IsTheScreenItself) {
  for (Adapter adapter : {Adapter::Cga, Adapter::Hgc}) {
    const AdapterGeometry& g = geometry(adapter);
    const std::vector<uint8_t> rgb = numbered_screen(g);
    const RgbPicture p = shape_preview(g, rgb, PreviewShape::Exact);
    EXPECT_EQ(p.width, g.width);
    EXPECT_EQ(p.height, g.height);
    EXPECT_EQ(p.rgb, rgb);
  }
}

TEST(ExactPreview, RefusesAScreenOfTheWrongSize) {
  const std::vector<uint8_t> short_screen(320 * 199 * 3);
  EXPECT_THROW(shape_preview(CGA_GEOMETRY, short_screen, PreviewShape::Screen), std::invalid_argument);
}

}  // namespace
