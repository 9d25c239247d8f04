// The picture on the screen and the return to text, on both adapters.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "picture/preview.hpp"
#include "program_run.hpp"

namespace vexo::test {
namespace {

using machine::Direction;
using machine::PortAccess;

constexpr std::uint8_t GRAPHICS_CRTC[16] = {0x35, 0x2D, 0x2E, 0x07, 0x5B, 0x02, 0x57, 0x57,
                                            0x02, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::uint8_t TEXT_CRTC[16] = {0x61, 0x50, 0x52, 0x0F, 0x19, 0x06, 0x19, 0x19,
                                        0x02, 0x0D, 0x0B, 0x0C, 0x00, 0x00, 0x00, 0x00};

bool is_hercules_port(std::uint16_t port) { return port == 0x3B4 || port == 0x3B5 || port == 0x3B8 || port == 0x3BF; }

std::vector<PortAccess> hercules_writes(const Machine& m) {
  std::vector<PortAccess> writes;
  for (const auto& a : m.port_log())
    if (is_hercules_port(a.port)) writes.push_back(a);
  return writes;
}

// The accesses a table sends: one word to 3B4h per register, R0 to R15.
std::vector<std::pair<std::uint16_t, std::uint16_t>> table_words(const std::uint8_t (&table)[16]) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> words;
  for (int r = 0; r < 16; ++r) words.emplace_back(0x3B4, static_cast<std::uint16_t>(table[r] << 8 | r));
  return words;
}

std::vector<std::pair<std::uint16_t, std::uint16_t>> port_values(const std::vector<PortAccess>& accesses,
                                                                 std::size_t from, std::size_t count) {
  std::vector<std::pair<std::uint16_t, std::uint16_t>> values;
  for (std::size_t i = from; i < from + count && i < accesses.size(); ++i) {
    EXPECT_EQ(accesses[i].direction, Direction::Out);
    EXPECT_EQ(accesses[i].size, accesses[i].port == 0x3B4 ? 2 : 1);
    values.emplace_back(accesses[i].port, accesses[i].value);
  }
  return values;
}

void expect_full_success(const FullRun& run) {
  ASSERT_EQ(run.result.outcome, machine::Outcome::Exited) << run.result.message;
  EXPECT_EQ(run.machine->console(), expected_banner());
  EXPECT_EQ(run.machine->exit_code(), 0);
}

// Past the 80 x 25 cells the banner may have written, text memory holds blank cells.
void expect_blank_below_screen(const std::vector<std::uint8_t>& memory) {
  for (std::size_t offset = 80 * 2 * 25; offset < memory.size(); offset += 2)
    ASSERT_EQ(memory[offset] | memory[offset + 1] << 8, 0x0720) << "offset " << offset;
}

TEST(Hercules, ProgramsGraphicsInOrderAndTurnsVideoOnWithThePictureInPlace) {
  DosDisk disk;
  disk.write_both_images();
  const auto config = config_for(Adapter::Hercules, disk);

  Machine first(config, program_path());
  ASSERT_EQ(first.run_until(first.cycle_at_seconds(0.5)).outcome, machine::Outcome::TimeReached);
  const auto writes = hercules_writes(first);
  ASSERT_EQ(writes.size(), 19u) << "3BFh, 3B8h, 16 CRTC words, 3B8h";
  auto expected = table_words(GRAPHICS_CRTC);
  expected.insert(expected.begin(), {{0x3BF, 0x01}, {0x3B8, 0x00}});
  expected.push_back({0x3B8, 0x0A});
  EXPECT_EQ(port_values(writes, 0, 19), expected);

  // The same run again, stopped just as video is switched on: the picture is all there,
  // and the screen was dark until then.
  Machine second(config, program_path());
  std::vector<std::uint8_t> at_video_on;
  machine::RgbImage screen_before;
  second.at(writes.back().cycle, [&](Machine& m) {
    at_video_on = m.read_memory(0xB0000, HGC_IMAGE_BYTES);
    screen_before = m.screen();
  });
  second.run_until(second.cycle_at_seconds(0.5));
  EXPECT_EQ(at_video_on, image_pattern(HGC_IMAGE_BYTES));
  EXPECT_TRUE(std::all_of(screen_before.pixels.begin(), screen_before.pixels.end(), [](auto p) {
    return p == machine::Rgb{0, 0, 0};
  })) << "the screen showed something before video on";
  EXPECT_EQ(second.screen(), machine::render_hercules_page(std::span<const std::uint8_t, HGC_IMAGE_BYTES>(
                                 image_pattern(HGC_IMAGE_BYTES).data(), HGC_IMAGE_BYTES)));
}

TEST(Hercules, ReturnsToTextWithABlankPageAndLeavesColourMemoryAlone) {
  const auto& run = full_run(Adapter::Hercules);
  ASSERT_NO_FATAL_FAILURE(expect_full_success(run));
  const Machine& m = *run.machine;

  const auto writes = hercules_writes(m);
  ASSERT_EQ(writes.size(), 19u + 18u);
  auto expected = table_words(TEXT_CRTC);
  expected.insert(expected.begin(), {0x3B8, 0x00});
  expected.push_back({0x3B8, 0x28});
  EXPECT_EQ(port_values(writes, 19, 18), expected);

  EXPECT_EQ(m.video_mode(), 0x07) << "the BIOS was never asked to change mode";
  // The banner rows aside, the page holds blank cells; B800h belongs to a colour card.
  expect_blank_below_screen(m.read_memory(0xB0000, HGC_IMAGE_BYTES));
  EXPECT_EQ(m.read_memory(0xB8000, 0x8000), std::vector<std::uint8_t>(0x8000, 0)) << "memory past the page was written";
}

// The same run as full_run's again, looking at the page as each port write of the return to
// text is made: the picture stays until video is off and the text table is in, and the page is
// blank before text video comes on, so no picture bytes ever show as characters.
TEST(Hercules, BlanksThePageWhileVideoIsOffAndOnlyThenTurnsTextOn) {
  const auto writes = hercules_writes(*full_run(Adapter::Hercules).machine);
  ASSERT_EQ(writes.size(), 19u + 18u);
  const auto& video_off = writes[19];
  const auto& last_crtc_word = writes[35];
  const auto& text_on = writes[36];
  ASSERT_EQ(text_on.value, 0x28);

  DosDisk disk;
  disk.write_both_images();
  auto config = config_for(Adapter::Hercules, disk);
  config.auto_key = true;
  Machine m(config, program_path());
  std::map<std::string, std::vector<std::uint8_t>> page;
  for (const auto& [name, access] :
       {std::pair{"video off", video_off}, {"last CRTC word", last_crtc_word}, {"text on", text_on}})
    m.at(access.cycle, [&page, name](Machine& seen) { page[name] = seen.read_memory(0xB0000, HGC_IMAGE_BYTES); });
  ASSERT_EQ(m.run().outcome, machine::Outcome::Exited);
  ASSERT_TRUE(m.port_log() == full_run(Adapter::Hercules).machine->port_log()) << "the second run went another way";

  const auto picture = image_pattern(HGC_IMAGE_BYTES);
  EXPECT_TRUE(page["video off"] == picture) << "the page changed while the picture was still shown";
  EXPECT_TRUE(page["last CRTC word"] == picture) << "the page changed before the text table was in";
  std::vector<std::uint8_t> blank(HGC_IMAGE_BYTES);
  for (std::size_t i = 0; i < blank.size(); i += 2) blank[i] = 0x20, blank[i + 1] = 0x07;
  EXPECT_TRUE(page["text on"] == blank) << "text video came on before the page was blank";
}

TEST(Cga, SetsMode04hAndThenCopiesThePicture) {
  DosDisk disk;
  disk.write_both_images();
  Machine m(config_for(Adapter::Cga, disk), program_path());
  ASSERT_EQ(m.run_until(m.cycle_at_seconds(0.5)).outcome, machine::Outcome::TimeReached);
  EXPECT_EQ(m.video_mode(), 0x04);
  // A copy made before the mode switch would have been cleared by the BIOS.
  const auto image = image_pattern(CGA_IMAGE_BYTES);
  EXPECT_EQ(m.read_memory(0xB8000, CGA_IMAGE_BYTES), image);
  EXPECT_EQ(m.screen(),
            machine::render_cga_graphics(std::span<const std::uint8_t, CGA_IMAGE_BYTES>(image.data(), CGA_IMAGE_BYTES),
                                         machine::CGA_MODE_04_PALETTE));
}

TEST(Cga, ReturnsToTheStartingTextModeWithTheBannerAtTheTop) {
  const auto& run = full_run(Adapter::Cga);
  ASSERT_NO_FATAL_FAILURE(expect_full_success(run));
  const Machine& m = *run.machine;
  EXPECT_EQ(m.video_mode(), 0x03);
  // Row by row from a freshly set mode: an empty line, the frame, nine empty lines, the credit.
  std::istringstream screen(m.text_screen());
  std::vector<std::string> rows;
  for (std::string row; std::getline(screen, row);) rows.push_back(row.substr(0, row.find_last_not_of(' ') + 1));
  ASSERT_GE(rows.size(), 18u);
  EXPECT_EQ(rows[0], "");
  EXPECT_EQ(rows[1].rfind("\u2554\u2550", 0), 0u) << rows[1];
  EXPECT_EQ(rows[3], "\u2551      VEXO BRELLOM - (1942 - 1970)   \u2551");
  EXPECT_EQ(rows[7].rfind("\u255A", 0), 0u) << rows[7];
  EXPECT_EQ(rows[16], "");
  EXPECT_EQ(rows[17], "  - Programming by QUOLBERANTIX -");
  expect_blank_below_screen(m.read_memory(0xB8000, CGA_IMAGE_BYTES));
}

TEST(Cga, ARunStartedInGraphicsModeEndsOnACleanGraphicsScreen) {
  DosDisk disk;
  disk.write_both_images();
  auto config = config_for(Adapter::Cga, disk);
  config.video_mode = 0x04;
  config.auto_key = true;
  Machine m(config, program_path());
  ASSERT_EQ(m.run().outcome, machine::Outcome::Exited);
  EXPECT_EQ(m.console(), expected_banner());
  EXPECT_EQ(m.video_mode(), 0x04);
  // No blank text cells laid over graphics memory: it is cleared to zero.
  EXPECT_EQ(m.read_memory(0xB8000, CGA_IMAGE_BYTES), std::vector<std::uint8_t>(CGA_IMAGE_BYTES, 0));
}

}  // namespace
}  // namespace vexo::test

namespace vexo::test {
namespace {

// The default picture, as the converter previewed it, is what the screen shows while the
// music plays.
class DefaultPicture : public testing::TestWithParam<Adapter> {};

TEST_P(DefaultPicture, OnTheScreenDuringPlaybackEqualsTheConvertersPreview) {
  const Adapter adapter = GetParam();
  const std::string name = adapter == Adapter::Cga ? "vexo.cga" : "vexo.hgc";
  DosDisk disk;
  std::filesystem::copy_file(std::filesystem::path(VEXO_PICTURE_DIR) / name, disk.path() / name);
  Machine m(config_for(adapter, disk), program_path());
  ASSERT_EQ(m.run_until(m.cycle_at_seconds(60.0)).outcome, machine::Outcome::TimeReached);
  ASSERT_EQ(m.pit_divisor(), TIMER_DIVISOR) << "the music is playing";
  // The preview shows the screen at its 4:3 shape: the screen is brought to that shape too.
  std::vector<std::uint8_t> screen;
  for (const machine::Rgb& p : m.screen().pixels) screen.insert(screen.end(), {p.r, p.g, p.b});
  const picture::AdapterGeometry& g =
      picture::geometry(adapter == Adapter::Cga ? picture::Adapter::Cga : picture::Adapter::Hgc);
  const picture::RgbPicture shaped = picture::shape_preview(g, screen, picture::PreviewShape::Screen);
  const auto preview = machine::read_png(std::filesystem::path(VEXO_PICTURE_DIR) / (name + ".png"));
  std::vector<std::uint8_t> preview_rgb;
  for (const machine::Rgb& p : preview.pixels) preview_rgb.insert(preview_rgb.end(), {p.r, p.g, p.b});
  EXPECT_EQ(preview.width, shaped.width);
  EXPECT_EQ(preview.height, shaped.height);
  EXPECT_TRUE(preview_rgb == shaped.rgb) << "the screen differs from " << name << ".png";
}

INSTANTIATE_TEST_SUITE_P(BothAdapters, DefaultPicture, testing::Values(Adapter::Cga, Adapter::Hercules),
                         [](const auto& info) { return info.param == Adapter::Cga ? "Cga" : "Hercules"; });

}  // namespace
}  // namespace vexo::test
