// The screen image files' byte layout: where each pixel lands, and what stays zero.
#include <gtest/gtest.h>

#include <random>

#include "picture/screen_format.hpp"

using namespace vexo::picture;

namespace {

const char* adapter_name(Adapter adapter) { return adapter == Adapter::Cga ? "cga" : "hgc"; }

struct KnownPixel {
  Adapter adapter;
  int x, y, index;
  int offset;     // the one byte that may be non-zero
  uint8_t value;  // its value
};

class KnownPixelTest : public testing::TestWithParam<KnownPixel> {};

// A single lit pixel lands in exactly one byte, at the documented place and bits.
TEST_P(KnownPixelTest, LandsAtItsOffsetAndBits) {
  const KnownPixel& p = GetParam();
  const AdapterGeometry& g = geometry(p.adapter);
  IndexGrid grid(g.width, g.height);
  grid.at(p.x, p.y) = static_cast<uint8_t>(p.index);
  const std::vector<uint8_t> image = pack_screen(p.adapter, grid);
  ASSERT_EQ(image.size(), static_cast<size_t>(g.image_bytes));
  for (size_t i = 0; i < image.size(); ++i)
    ASSERT_EQ(image[i], static_cast<int>(i) == p.offset ? p.value : 0) << "byte " << std::hex << i;
  const IndexGrid back = unpack_screen(p.adapter, image);
  EXPECT_EQ(back.indices, grid.indices);
}

INSTANTIATE_TEST_SUITE_P(
    Layout, KnownPixelTest,
    testing::Values(
        // CGA: 2 bits a pixel, leftmost in bits 7-6, even lines from 0, odd lines from 2000h.
        KnownPixel{Adapter::Cga, 0, 0, 3, 0x0000, 0xC0}, KnownPixel{Adapter::Cga, 1, 0, 2, 0x0000, 0x20},
        KnownPixel{Adapter::Cga, 3, 0, 1, 0x0000, 0x01}, KnownPixel{Adapter::Cga, 319, 0, 1, 0x004F, 0x01},
        KnownPixel{Adapter::Cga, 0, 1, 2, 0x2000, 0x80}, KnownPixel{Adapter::Cga, 319, 1, 3, 0x204F, 0x03},
        KnownPixel{Adapter::Cga, 0, 2, 1, 0x0050, 0x40}, KnownPixel{Adapter::Cga, 0, 198, 3, 0x1EF0, 0xC0},
        KnownPixel{Adapter::Cga, 319, 198, 2, 0x1F3F, 0x02}, KnownPixel{Adapter::Cga, 0, 199, 1, 0x3EF0, 0x40},
        KnownPixel{Adapter::Cga, 319, 199, 2, 0x3F3F, 0x02},
        // Hercules: 1 bit a pixel, leftmost in bit 7, four banks of 2000h, 90 bytes a line.
        KnownPixel{Adapter::Hgc, 0, 0, 1, 0x0000, 0x80}, KnownPixel{Adapter::Hgc, 7, 0, 1, 0x0000, 0x01},
        KnownPixel{Adapter::Hgc, 8, 0, 1, 0x0001, 0x80}, KnownPixel{Adapter::Hgc, 719, 0, 1, 0x0059, 0x01},
        KnownPixel{Adapter::Hgc, 0, 1, 1, 0x2000, 0x80}, KnownPixel{Adapter::Hgc, 719, 1, 1, 0x2059, 0x01},
        KnownPixel{Adapter::Hgc, 0, 2, 1, 0x4000, 0x80}, KnownPixel{Adapter::Hgc, 0, 3, 1, 0x6000, 0x80},
        KnownPixel{Adapter::Hgc, 0, 4, 1, 0x005A, 0x80}, KnownPixel{Adapter::Hgc, 0, 344, 1, 0x1E3C, 0x80},
        KnownPixel{Adapter::Hgc, 0, 347, 1, 0x7E3C, 0x80}, KnownPixel{Adapter::Hgc, 719, 347, 1, 0x7E95, 0x01}),
    [](const testing::TestParamInfo<KnownPixel>& info) {
      const KnownPixel& p = info.param;
      return std::string(adapter_name(p.adapter)) + "_x" + std::to_string(p.x) + "_y" + std::to_string(p.y);
    });

struct Unshown {
  Adapter adapter;
  int shown_per_bank;
};

class UnshownTest : public testing::TestWithParam<Unshown> {};

// With every pixel at the highest index, exactly the shown bytes are all ones and the
// rest of each bank stays zero.
TEST_P(UnshownTest, OnlyShownBytesAreWritten) {
  const Unshown& u = GetParam();
  const AdapterGeometry& g = geometry(u.adapter);
  IndexGrid grid(g.width, g.height);
  std::fill(grid.indices.begin(), grid.indices.end(), static_cast<uint8_t>((1 << g.bits_per_pixel) - 1));
  const std::vector<uint8_t> image = pack_screen(u.adapter, grid);
  ASSERT_EQ(image.size(), static_cast<size_t>(g.image_bytes));
  for (size_t i = 0; i < image.size(); ++i)
    ASSERT_EQ(image[i], i % 0x2000 < static_cast<size_t>(u.shown_per_bank) ? 0xFF : 0x00) << "byte " << std::hex << i;
}

INSTANTIATE_TEST_SUITE_P(Banks, UnshownTest,
                         testing::Values(Unshown{Adapter::Cga, 0x1F40}, Unshown{Adapter::Hgc, 7830}),
                         [](const testing::TestParamInfo<Unshown>& info) { return adapter_name(info.param.adapter); });

TEST(ScreenFormat, RandomGridsSurviveARoundTrip) {
  std::mt19937 random(7);
  for (Adapter adapter : {Adapter::Cga, Adapter::Hgc}) {
    const AdapterGeometry& g = geometry(adapter);
    IndexGrid grid(g.width, g.height);
    for (uint8_t& i : grid.indices) i = static_cast<uint8_t>(random() % (1u << g.bits_per_pixel));
    EXPECT_EQ(unpack_screen(adapter, pack_screen(adapter, grid)).indices, grid.indices);
  }
}

TEST(ScreenFormat, UnpackIgnoresBytesPastTheImageAndRejectsShortOnes) {
  std::vector<uint8_t> image(0x4000 + 100, 0);
  image[0] = 0x40;
  image[0x4000] = 0xFF;  // past the image: not part of any pixel
  const IndexGrid grid = unpack_screen(Adapter::Cga, image);
  EXPECT_EQ(grid.at(0, 0), 1);
  EXPECT_EQ(std::count(grid.indices.begin(), grid.indices.end(), 0), 320 * 200 - 1);
  EXPECT_THROW(unpack_screen(Adapter::Cga, std::span(image).first(0x3FFF)), std::invalid_argument);
  EXPECT_THROW(unpack_screen(Adapter::Hgc, std::span(image).first(0x4000)), std::invalid_argument);
}

TEST(ScreenFormat, PackRejectsWrongSizesAndIndices) {
  EXPECT_THROW(pack_screen(Adapter::Cga, IndexGrid(320, 199)), std::invalid_argument);
  EXPECT_THROW(pack_screen(Adapter::Hgc, IndexGrid(320, 200)), std::invalid_argument);
  IndexGrid cga(320, 200);
  cga.at(5, 5) = 4;
  EXPECT_THROW(pack_screen(Adapter::Cga, cga), std::invalid_argument);
  IndexGrid hgc(720, 348);
  hgc.at(5, 5) = 2;
  EXPECT_THROW(pack_screen(Adapter::Hgc, hgc), std::invalid_argument);
}

// The emulated PC draws the screen in these exact colours and is compared with the previews.
TEST(ScreenFormat, PreviewUsesTheScreenColours) {
  IndexGrid cga(320, 200);
  for (int i = 0; i < 4; ++i) cga.at(i, 1) = static_cast<uint8_t>(i);
  const std::vector<uint8_t> rgb = screen_to_rgb(Adapter::Cga, pack_screen(Adapter::Cga, cga));
  ASSERT_EQ(rgb.size(), 320u * 200 * 3);
  const std::vector<uint8_t> line1(rgb.begin() + 320 * 3, rgb.begin() + 320 * 3 + 12);
  EXPECT_EQ(line1, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x55, 0xFF, 0xFF, 0xFF, 0x55, 0xFF, 0xFF, 0xFF, 0xFF}));

  IndexGrid hgc(720, 348);
  hgc.at(719, 347) = 1;
  const std::vector<uint8_t> mono = screen_to_rgb(Adapter::Hgc, pack_screen(Adapter::Hgc, hgc));
  ASSERT_EQ(mono.size(), 720u * 348 * 3);
  EXPECT_EQ(std::vector<uint8_t>(mono.end() - 6, mono.end()), (std::vector<uint8_t>{0, 0, 0, 0xAA, 0xAA, 0xAA}));
}

}  // namespace
