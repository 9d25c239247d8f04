// The in-memory FLAC decoder against libsndfile, which the command-line tool reads files with:
// files from libsndfile's own writer and from the flac tool at settings that use every kind of
// subframe (constant, verbatim, fixed and linear predictors up to order 32, escaped residuals,
// wasted bits, each stereo decorrelation), the same samples bit for bit; a file cut short the
// same samples and a warning; damaged bytes never read out of bounds.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>

#include "encode/core/flac_bytes.hpp"
#include "encode/files/audio_file.hpp"
#include "error/user_error.hpp"
#include "fixtures.hpp"
#include "support/shell_quoted.hpp"

namespace vexo::encode {
namespace {

using testing::file_bytes;
using testing::TempFolder;
using vexo::test::shell_quoted;

constexpr int RATE_HZ = 22'050;
constexpr double SECONDS = 1.5;

// A tone on each channel, a little noise, a silent stretch (constant subframes) and, where
// `step` > 1, every sample a multiple of it (wasted bits).
std::vector<float> music(int channels, float step, std::uint32_t seed, double seconds = SECONDS) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> noise(-0.02f, 0.02f);
  const auto frames = static_cast<std::size_t>(seconds * RATE_HZ);
  std::vector<float> out;
  for (std::size_t i = 0; i < frames; ++i) {
    const bool silent = i > frames / 3 && i < frames / 2;
    for (int c = 0; c < channels; ++c) {
      float v = silent
                    ? 0.0f
                    : 0.6f * static_cast<float>(std::sin(2 * M_PI * (220.0 + 110 * c) * i / RATE_HZ)) + noise(random);
      if (step > 1) v = std::round(v * 32768 / step) * step / 32768;
      out.push_back(v);
    }
  }
  return out;
}

void expect_same_as_libsndfile(const std::filesystem::path& path) {
  const MonoSound expected = read_mono(path);
  const MonoSound got = parse_flac(file_bytes(path));
  EXPECT_EQ(got.rate_hz, expected.rate_hz);
  EXPECT_EQ(got.warning, expected.warning);
  ASSERT_EQ(got.samples.size(), expected.samples.size());
  for (std::size_t i = 0; i < got.samples.size(); ++i) ASSERT_EQ(got.samples[i], expected.samples[i]) << "sample " << i;
}

struct WriterCase {
  const char* name;
  int subformat;
  int channels;
};

class FlacFromLibsndfile : public ::testing::TestWithParam<WriterCase> {};

TEST_P(FlacFromLibsndfile, SameSamples) {
  const WriterCase& c = GetParam();
  TempFolder folder;
  const auto path = folder.path() / "song.flac";
  testing::write_sound(path, music(c.channels, 1, 1), RATE_HZ, c.channels, SF_FORMAT_FLAC | c.subformat);
  ASSERT_TRUE(looks_like_flac(file_bytes(path)));
  expect_same_as_libsndfile(path);
}

INSTANTIATE_TEST_SUITE_P(Formats, FlacFromLibsndfile,
                         ::testing::Values(WriterCase{"s8_mono", SF_FORMAT_PCM_S8, 1},
                                           WriterCase{"s16_stereo", SF_FORMAT_PCM_16, 2},
                                           WriterCase{"s24_three_channels", SF_FORMAT_PCM_24, 3},
                                           WriterCase{"s16_six_channels", SF_FORMAT_PCM_16, 6}),
                         [](const ::testing::TestParamInfo<WriterCase>& info) { return std::string(info.param.name); });

struct ToolCase {
  const char* name;
  const char* options;  // of the flac tool
  int channels;
  float step;
};

class FlacFromTheFlacTool : public ::testing::TestWithParam<ToolCase> {};

TEST_P(FlacFromTheFlacTool, SameSamples) {
  const ToolCase& c = GetParam();
  TempFolder folder;
  const auto wav = folder.path() / "song.wav";
  const auto path = folder.path() / "song.flac";
  testing::write_sound(wav, music(c.channels, c.step, 2), RATE_HZ, c.channels, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string command =
      std::string("flac -s -f ") + c.options + " -o " + shell_quoted(path.string()) + " " + shell_quoted(wav.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  expect_same_as_libsndfile(path);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, FlacFromTheFlacTool,
    ::testing::Values(ToolCase{"fixed_predictors", "-0", 2, 1}, ToolCase{"default", "-5", 2, 1},
                      ToolCase{"exhaustive_order_12", "-8 -e -p", 2, 1},
                      ToolCase{"order_32_variable_blocks", "--lax -l 32 -b 4608 -r 0,15", 1, 1},
                      ToolCase{"small_blocks_left_side", "-b 192 -M", 2, 1}, ToolCase{"wasted_bits", "-5", 2, 16},
                      ToolCase{"verbatim_frames", "--lax -l 0 --disable-fixed-subframes --disable-constant-subframes",
                               1, 1},
                      ToolCase{"vorbis_comment_and_padding", "-5 -T TITLE=song --padding=5000", 1, 1}),
    [](const ::testing::TestParamInfo<ToolCase>& info) { return std::string(info.param.name); });

TEST(FlacBytes, ACutFileGivesItsWholeFramesAndAWarning) {
  TempFolder folder;
  const auto path = folder.path() / "song.flac";
  // Long enough that what is left is more than a broken file's second.
  testing::write_sound(path, music(2, 1, 3, 4.0), RATE_HZ, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  std::vector<std::uint8_t> bytes = file_bytes(path);
  bytes.resize(bytes.size() * 2 / 3);
  const auto cut = folder.path() / "cut.flac";
  std::ofstream(cut, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  expect_same_as_libsndfile(cut);
  EXPECT_NE(parse_flac(bytes).warning, "");
}

// Bytes flipped anywhere: a refusal or what the whole frames hold, never a read out of bounds.
TEST(FlacBytes, DamagedBytesAreRefusedOrReadAsFarAsTheyGo) {
  TempFolder folder;
  const auto path = folder.path() / "song.flac";
  testing::write_sound(path, music(2, 1, 4), RATE_HZ, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const std::vector<std::uint8_t> good = file_bytes(path);
  std::mt19937 random(5);
  for (int trial = 0; trial < 200; ++trial) {
    std::vector<std::uint8_t> bytes = good;
    for (int k = 0; k < 1 + trial % 8; ++k)
      bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
    bytes.resize(bytes.size() - random() % 64);
    try {
      const MonoSound sound = parse_flac(bytes);
      EXPECT_LE(sound.samples.size(), static_cast<std::size_t>(SECONDS * RATE_HZ) + 4608);
    } catch (const UserError&) {
    }
  }
}

TEST(FlacBytes, OtherBytesAreNotFlac) {
  const std::vector<std::uint8_t> wav = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  EXPECT_FALSE(looks_like_flac(wav));
  EXPECT_THROW(parse_flac(wav), UserError);
  const std::vector<std::uint8_t> header_only = {'f', 'L', 'a', 'C', 0x80, 0, 0, 34};
  EXPECT_THROW(parse_flac(header_only), UserError);
}

}  // namespace
}  // namespace vexo::encode
