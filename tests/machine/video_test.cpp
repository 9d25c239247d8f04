// The emulated CGA and Hercules card: rendering, mode sets and the text screen.
#include "fixture.hpp"
#include "vexo/machine/cp437.hpp"

namespace vexo::machine::test {
namespace {

constexpr Rgb BLACK{0, 0, 0};

TEST(CgaRendering, TwoBitsAPixelLeftmostHighWithInterleavedLines) {
  std::array<std::uint8_t, CGA_GRAPHICS_BYTES> video{};
  // 1Bh is 00 01 10 11 in binary, so each of the four colours appears once; E4h holds them in
  // reverse.
  video[0] = 0x1B;       // line 0: 0 1 2 3
  video[0x2000] = 0xE4;  // line 1: 3 2 1 0
  video[0x1F3F] = 0xC0;  // line 198, pixel 316
  video[0x3F3F] = 0x03;  // line 199, pixel 319
  const RgbImage image = render_cga_graphics(video, CGA_MODE_04_PALETTE);
  ASSERT_EQ(image.width, 320);
  ASSERT_EQ(image.height, 200);
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(image.at(x, 0), CGA_MODE_04_PALETTE[x]);
    EXPECT_EQ(image.at(x, 1), CGA_MODE_04_PALETTE[3 - x]);
  }
  EXPECT_EQ(image.at(316, 198), (Rgb{0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(image.at(319, 199), (Rgb{0xFF, 0xFF, 0xFF}));
  // The pixels just past the first byte, across and in the next line of the same bank, must stay
  // unlit.
  EXPECT_EQ(image.at(4, 0), BLACK);
  EXPECT_EQ(image.at(0, 2), BLACK);
}

TEST(HerculesRendering, OneBitAPixelInFourBanks) {
  std::array<std::uint8_t, HERCULES_PAGE_BYTES> page{};
  page[0] = 0x80;                 // (0, 0)
  page[89] = 0x01;                // (719, 0)
  page[0x2000] = 0x40;            // (1, 1)
  page[0x6000 + 90 * 86] = 0x80;  // (0, 347)
  page[90] = 0x80;                // (0, 4): row 1 of bank 0
  const RgbImage image = render_hercules_page(page);
  ASSERT_EQ(image.width, 720);
  ASSERT_EQ(image.height, 348);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {719, 0}, {1, 1}, {0, 347}, {0, 4}})
    EXPECT_EQ(image.at(x, y), HERCULES_LIT) << x << "," << y;
  // Five bits were set, so a count of five rules out stray pixels that the single checks would
  // miss.
  const auto lit = std::count(image.pixels.begin(), image.pixels.end(), HERCULES_LIT);
  EXPECT_EQ(lit, 5);
}

struct ModeCase {
  std::uint8_t mode;
  std::uint8_t columns;
  friend void PrintTo(const ModeCase& c, std::ostream* out) { *out << "mode " << int(c.mode); }
};

class ModeSet : public ::testing::TestWithParam<ModeCase> {};

// The mode is patched into the program at 104h, and the word it leaves at 105h holds the mode low
// and the columns high: 5003h for mode 3 with 80 columns.
TEST_P(ModeSet, ClearsTheModesMemoryAndReportsTheMode) {
  const ModeCase c = GetParam();
  Machine machine(Config{}, Program("video").patch8(0x104, c.mode).bytes);
  ASSERT_EQ(machine.run().outcome, Outcome::Exited);
  EXPECT_EQ(machine.video_mode(), c.mode);
  EXPECT_EQ(psp_word(machine, 0x105), c.columns << 8 | c.mode);
  EXPECT_EQ(machine.read_byte(machine.config().psp_segment, 0x107), 0);
  EXPECT_EQ(machine.read_word(0x40, 0x50), 0) << "cursor at 0,0";
  const bool text = c.mode <= 3;
  // This is the last word of the 16 KB, far beyond the 4000 bytes an 80 by 25 page shows, so the
  // clearing must reach the end. Text modes are filled with spaces of attribute 07h, graphics
  // modes with zeros.
  EXPECT_EQ(machine.read_word(0xB800, 0x3FFE), text ? 0x0720 : 0x0000);
  if (text) {
    EXPECT_EQ(machine.read_word(0xB800, 0), 0x0720);
    // Trailing blanks are kept and every row ends in a newline, the last one too.
    const std::string blank_row = std::string(c.columns, ' ') + "\n";
    std::string expected;
    for (int i = 0; i < 25; ++i) expected += blank_row;
    EXPECT_EQ(machine.text_screen(), expected);
    return;
  }
  const CgaPalette& palette = c.mode == 4 ? CGA_MODE_04_PALETTE : CGA_MODE_05_PALETTE;
  const RgbImage screen = machine.screen();
  ASSERT_EQ(screen.width, 320);
  // The pattern must be drawn after the mode set, which would have cleared it.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(screen.at(x, 0), palette[x]);
  EXPECT_EQ(screen.at(316, 198), palette[3]);
  EXPECT_EQ(machine.text_screen(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Modes, ModeSet, ::testing::Values(ModeCase{0x04, 40}, ModeCase{0x05, 40}, ModeCase{0x03, 80}, ModeCase{0x01, 40}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return "mode_" + std::to_string(int(info.param.mode)); });

TEST(VideoMode, FunctionOFhReportsAnyModeTheBiosHolds) {
  // Only AH is loaded between the two interrupts, so the mode that function 0Fh returned in AL
  // goes on to function 4Ch as the exit code.
  const std::vector<std::uint8_t> code = {0xB4, 0x0F, 0xCD, 0x10, 0xB4, 0x4C, 0xCD, 0x21};  // exit code = AL
  // An int counter, since a byte would wrap to 0 before reaching 256.
  for (int mode = 0; mode < 256; ++mode) {
    Machine machine(Config{}, code);
    machine.set_video_mode(static_cast<std::uint8_t>(mode));
    ASSERT_EQ(machine.run().outcome, Outcome::Exited);
    EXPECT_EQ(machine.exit_code(), mode);
  }
}

TEST(Hercules, WordWritesReachTheCrtcAndGraphicsShowOnlyWithVideoOn) {
  Config config;
  config.adapter = Adapter::Hercules;
  Machine first(config, Program("hercules").bytes);
  ASSERT_EQ(first.run().outcome, Outcome::Exited);
  std::vector<std::uint16_t> crtc_words;
  for (const PortAccess& a : first.port_log())
    if (a.port == 0x3B4) {
      // A word written to 3B4h puts its low byte in the index port and its high byte in the data
      // port at 3B5h, so 3500h sets register 0 to 35h.
      EXPECT_EQ(a.size, 2);
      crtc_words.push_back(a.value);
    }
  // Registers 0 to 15 in order. Register 1 shows 2Dh = 45 characters of 16 pixels, 720 across;
  // register 6 shows 57h = 87 rows of the 4 scan lines that register 9 sets, 348 down.
  const std::vector<std::uint16_t> expected = {0x3500, 0x2D01, 0x2E02, 0x0703, 0x5B04, 0x0205, 0x5706, 0x5707,
                                               0x0208, 0x0309, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E, 0x000F};
  EXPECT_EQ(crtc_words, expected);
  const RgbImage shown = first.screen();
  ASSERT_EQ(shown.width, 720);
  ASSERT_EQ(shown.height, 348);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {719, 0}, {1, 1}, {0, 347}})
    EXPECT_EQ(shown.at(x, y), HERCULES_LIT) << x << "," << y;
  EXPECT_EQ(shown.at(1, 0), BLACK);

  // The same run stopped at mark 1: the pixels are in memory, the video is still off.
  Machine second(config, Program("hercules").bytes);
  // The time of the mark is taken from the finished first run, which works only because the same
  // configuration and program repeat the same timing.
  ASSERT_EQ(second.run_until(mark(first, 1)).outcome, Outcome::TimeReached);
  EXPECT_EQ(second.read_byte(0xB000, 0), 0x80);
  const RgbImage dark = second.screen();
  EXPECT_EQ(std::count(dark.pixels.begin(), dark.pixels.end(), BLACK), std::ptrdiff_t(dark.pixels.size()));
}

TEST(TextScreen, ConsoleOutputIsTypedAtTheCursorInCodePage437) {
  // mov dx,10Bh; mov ah,9; int 21h; mov ax,4C00h; int 21h; then the text
  std::vector<std::uint8_t> code = {0xBA, 0x0D, 0x01, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21, 0x90};
  // Function 9 stops at the dollar sign without printing it.
  for (const char c : std::string("\xC9\xCD\xBB\r\nok$")) code.push_back(static_cast<std::uint8_t>(c));
  for (const Adapter adapter : {Adapter::Cga, Adapter::Hercules}) {
    Config config;
    config.adapter = adapter;
    Machine machine(config, code);
    ASSERT_EQ(machine.run().outcome, Outcome::Exited);
    const std::string text = machine.text_screen();
    // The row is compared up to its newline because each box character takes three bytes in UTF-8,
    // so byte offsets are not columns.
    EXPECT_EQ(text.substr(0, text.find('\n')), "╔═╗" + std::string(77, ' '));
    EXPECT_EQ(text.substr(text.find('\n') + 1, 2), "ok");
    EXPECT_EQ(machine.read_word(0x40, 0x50), 0x0102) << "cursor after ok: column 2, row 1";
  }
  Config quiet;
  // With this off the output is still collected, as raw code page 437 bytes, but the screen stays
  // blank.
  quiet.console_on_screen = false;
  Machine machine(quiet, code);
  machine.run();
  EXPECT_EQ(machine.console(), "\xC9\xCD\xBB\r\nok");
  EXPECT_EQ(machine.text_screen().substr(0, 3), "   ");
}

TEST(Cp437, MapsTheBannerCharactersAndControlBytes) {
  EXPECT_EQ(cp437_to_utf8("\xC9\xCD\xBB\xBA\xC8\xBC"), "╔═╗║╚╝");
  // The length is given because the string starts with a zero byte, which would otherwise end it
  // at once.
  EXPECT_EQ(cp437_to_utf8(std::string("\x00\x01\x7F\xFF", 4)), " ☺⌂\u00A0");
  EXPECT_EQ(cp437_to_utf8("Az09"), "Az09");
}

}  // namespace
}  // namespace vexo::machine::test
