// The corpus of music: each half has every kind, each way of making a clip gives the same bytes
// on every run, the clip as long and as loud as its kind says, and the report's spread of the
// margins names the right median, worst clip and worst speaker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "encode/files/audio_file.hpp"
#include "material/corpus.hpp"
#include "material/corpus_report.hpp"
#include "support/temp_folder.hpp"

namespace vexo::encode {
namespace {

TEST(Corpus, EachHalfHasEveryKindAndNamesAreUnique) {
  std::map<std::string, std::set<ClipSet>> halves_of_kind;
  std::set<std::string> names;
  const std::vector<CorpusClip> clips = corpus();
  for (const CorpusClip& clip : clips) {
    halves_of_kind[clip.kind].insert(clip.half);
    EXPECT_TRUE(names.insert(clip.name).second) << clip.name;
  }
  EXPECT_GE(clips.size(), 24u);
  EXPECT_GE(halves_of_kind.size(), 8u);
  for (const auto& [kind, halves] : halves_of_kind) EXPECT_EQ(halves.size(), 2u) << kind;
}

std::vector<char> bytes_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct MadeCase {
  const char* name;
  double peak_low_db, peak_high_db;    // of full scale
  double crest_low_db, crest_high_db;  // peak over RMS
};

class CorpusClipMade : public ::testing::TestWithParam<MadeCase> {};

TEST_P(CorpusClipMade, TheSameTwiceAndAsItsKindSays) {
  const MadeCase c = GetParam();
  std::vector<CorpusClip> clips = corpus();
  const auto clip = std::find_if(clips.begin(), clips.end(), [&](const CorpusClip& k) { return k.name == c.name; });
  ASSERT_NE(clip, clips.end());
  const vexo::test::TempFolder folder("vexo-corpus");
  make_clip(*clip, folder / "first", folder / "first.wav");
  make_clip(*clip, folder / "second", folder / "second.wav");
  EXPECT_TRUE(bytes_of(folder / "first.wav") == bytes_of(folder / "second.wav"));

  const MonoSound sound = read_mono(folder / "first.wav");
  EXPECT_EQ(sound.rate_hz, CORPUS_RATE_HZ);
  EXPECT_EQ(sound.samples.size(), std::size_t(CLIP_SECONDS * CORPUS_RATE_HZ));
  double peak = 0, energy = 0;
  for (const float x : sound.samples) {
    peak = std::max(peak, double(std::abs(x)));
    energy += double(x) * x;
  }
  const double peak_db = 20 * std::log10(peak);
  const double crest_db = peak_db - 10 * std::log10(energy / double(sound.samples.size()));
  EXPECT_GE(peak_db, c.peak_low_db);
  EXPECT_LE(peak_db, c.peak_high_db);
  EXPECT_GE(crest_db, c.crest_low_db);
  EXPECT_LE(crest_db, c.crest_high_db);
}

// One clip of each way of making: fluidsynth with a drum kit, mastered loud by sox, quiet
// and dynamic, synthesised here, and espeak-ng over a bed.
INSTANTIATE_TEST_SUITE_P(Ways, CorpusClipMade,
                         ::testing::Values(MadeCase{"rock-1", -1.1, -0.9, 6, 20},
                                           MadeCase{"pop-loud-2", -0.4, -0.2, 3, 10},
                                           MadeCase{"quiet-1", -14.1, -13.9, 15, 40},
                                           MadeCase{"electronic-1", -1.1, -0.9, 6, 20},
                                           MadeCase{"speech-music-2", -1.1, -0.9, 8, 25}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The default's NMR is 10 dB everywhere, so each margin is the threshold's NMR less 10: under
// the emulator 2, 4, 1, 10; the small cone -1, 1, 3, 0; the bare line 5, 0, -0.5, 0.5.
std::vector<ClipNoise> four_clips() {
  const SpeakerNoise ours = {10, 10, 10}, sigma_delta = {30, 30, 30};
  return {{"a", {ours, sigma_delta, {12, 9, 15}}},
          {"b", {ours, sigma_delta, {14, 11, 10}}},
          {"c", {ours, sigma_delta, {11, 13, 9.5}}},
          {"d", {ours, sigma_delta, {20, 10, 10.5}}}};
}

const CorpusMethods METHODS{{"trellis", "sigma-delta", "threshold"}, 0, 1, 2};

TEST(CorpusReport, SpreadsEachSpeakersMarginsOverTheClips) {
  const MarginSpread even = margin_spread(METHODS, 0, four_clips());
  EXPECT_EQ(even.median, (SpeakerNoise{3, 0.5, 0.25}));
  EXPECT_EQ(even.worst, (SpeakerNoise{1, -1, -0.5}));
  EXPECT_EQ(even.worst_clip, (std::array<std::size_t, 3>{2, 0, 2}));

  std::vector<ClipNoise> three = four_clips();
  three.pop_back();
  EXPECT_EQ(margin_spread(METHODS, 0, three).median, (SpeakerNoise{2, 1, 0}));
  EXPECT_EQ(margin_spread(METHODS, 1, three).median, (SpeakerNoise{-18, -19, -20}));
}

TEST(CorpusReport, NamesTheWorstSpeakerByItsMedianAndTheWorstClipOfAll) {
  ::testing::internal::CaptureStdout();
  print_corpus_report("held-out", METHODS, four_clips());
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("held-out half, the default: median margin 3.00 / 0.50 / 0.25 dB, worst speaker bare "
                         "(median 0.25 dB), worst clip a under small-cone (-1.00 dB)"),
            std::string::npos)
      << printed;
}

}  // namespace
}  // namespace vexo::encode
