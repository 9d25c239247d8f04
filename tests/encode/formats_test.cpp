// The kinds of sound file vexo-encode reads, each made by the tool people would make it with
// (sox, flac, oggenc, opusenc, lame) from one WAV: the lossless ones give the WAV's very
// recording, the lossy ones a recording of the same tone, as long.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <regex>

#include "encode/core/sound_preview.hpp"
#include "fixtures.hpp"
#include "support/shell_quoted.hpp"

namespace vexo::encode {
namespace {

using testing::CommandRun;
using testing::file_bytes;
using testing::run;
using testing::TempFolder;
using vexo::test::shell_quoted;

constexpr double SECONDS = 2.0;
constexpr double TONE_HZ = 440.0;

struct Kind {
  const char* name;
  const char* file;
  const char* convert;  // from $in (the WAV) to $out
  bool lossless;
};

constexpr Kind KINDS[] = {
    {"AIFF", "song.aiff", "sox \"$in\" \"$out\"", true},
    {"AIFF-C", "song.aifc", "sox \"$in\" -t aifc \"$out\"", true},
    {"FLAC", "song.flac", "flac -s -o \"$out\" \"$in\"", true},
    {"Sun AU", "song.au", "sox \"$in\" \"$out\"", true},
    {"Core Audio", "song.caf", "sox \"$in\" -t caf \"$out\"", true},
    {"Wave64", "song.w64", "sox \"$in\" \"$out\"", true},
    {"Ogg Vorbis", "song.ogg", "oggenc -Q -o \"$out\" \"$in\"", false},
    {"Ogg Opus", "song.opus", "opusenc --quiet \"$in\" \"$out\"", false},
    {"MP3", "song.mp3", "lame --quiet \"$in\" \"$out\"", false},
};

std::vector<std::vector<std::uint8_t>> blocks_in(const std::filesystem::path& folder) {
  std::vector<std::vector<std::uint8_t>> blocks;
  for (std::size_t b = 1; b <= BLOCK_COUNT; ++b)
    blocks.push_back(file_bytes(folder / ("block" + std::to_string(b) + ".bin")));
  return blocks;
}

// The preview's first seconds: what the speaker plays of the input.
std::vector<double> heard_start(const std::filesystem::path& preview) {
  SF_INFO info{};
  SNDFILE* file = sf_open(preview.c_str(), SFM_READ, &info);
  if (!file) return {};
  std::vector<double> samples(static_cast<std::size_t>(SECONDS * PREVIEW_RATE_HZ));
  samples.resize(
      static_cast<std::size_t>(sf_read_double(file, samples.data(), static_cast<sf_count_t>(samples.size()))));
  sf_close(file);
  return samples;
}

TEST(SoundFormats, EveryKindReadsAsTheSameSound) {
  TempFolder folder;
  const auto wav = testing::tone_file(folder, SECONDS, 44'100);
  const CommandRun reference = run(shell_quoted(wav) + " -q --no-preview -o " + shell_quoted(folder / "wav"));
  ASSERT_EQ(reference.status, 0) << reference.output;
  const auto wav_blocks = blocks_in(folder / "wav");

  for (const Kind& kind : KINDS) {
    SCOPED_TRACE(kind.name);
    const auto input = folder / kind.file;
    const CommandRun made = vexo::test::run_command("in=" + shell_quoted(wav) + " out=" + shell_quoted(input) +
                                                    " sh -c " + shell_quoted(kind.convert));
    ASSERT_EQ(made.status, 0) << kind.convert << ": " << made.output;
    const auto out = folder / (std::string("out-") + kind.file);
    // Only the lossy ones need the preview, to hear what came through.
    const CommandRun r = run(shell_quoted(input) + " -o " + shell_quoted(out) + (kind.lossless ? " --no-preview" : ""));
    ASSERT_EQ(r.status, 0) << r.output;
    if (kind.lossless) {
      EXPECT_EQ(blocks_in(out), wav_blocks) << "the same samples make the same recording";
      continue;
    }
    // Lossy coders add a few milliseconds of start-up and padding.
    std::smatch length;
    ASSERT_TRUE(std::regex_search(r.output, length, std::regex(": ([0-9.]+) s long"))) << r.output;
    EXPECT_NEAR(std::stod(length[1]), SECONDS, 0.1) << r.output;
    // The tone, and not noise or another pitch, is what the speaker plays.
    const auto heard = heard_start(out / "preview.wav");
    ASSERT_FALSE(heard.empty());
    const double tone = testing::power_at(heard, TONE_HZ, PREVIEW_RATE_HZ);
    for (const double other : {TONE_HZ * 0.75, TONE_HZ * 1.25}) {
      EXPECT_GT(tone, 100 * testing::power_at(heard, other, PREVIEW_RATE_HZ)) << other << " Hz";
    }
  }
}

TEST(SoundFormats, AHeaderlessFileIsRefused) {
  TempFolder folder;
  const auto raw = folder / "song.raw";
  ASSERT_EQ(vexo::test::run_command("sox " + shell_quoted(testing::tone_file(folder, SECONDS, 44'100)) + " -t raw " +
                                    shell_quoted(raw))
                .status,
            0);
  const CommandRun r = run(shell_quoted(raw) + " -o " + shell_quoted(folder / "out"));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("cannot read it as a sound file"), std::string::npos) << r.output;
  EXPECT_FALSE(std::filesystem::exists(folder / "out" / "block1.bin"));
}

}  // namespace
}  // namespace vexo::encode
