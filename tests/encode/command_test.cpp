// The vexo-encode command as a user runs it.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <fstream>

#include "encode/core/encoder.hpp"
#include "encode/core/presets.hpp"
#include "encode/core/sound_preview.hpp"
#include "encode/files/audio_file.hpp"
#include "fixtures.hpp"
#include "support/shell_quoted.hpp"

namespace vexo::encode {
namespace {

using testing::CommandRun;
using testing::file_bytes;
using testing::files_in;
using testing::run;
using testing::TempFolder;
using testing::tone_file;
using vexo::test::shell_quoted;

// Judges each run of the command by its exit status, its printed text and the files it leaves.
// Paths are shell-quoted because the arguments go in as one string, while the option strings of
// the parameterised cases go in unquoted so that they split into words. Successful runs are
// checked by their messages, by block sizes and contents, or against the library's own encoding of
// the same tone; refused runs must return non-zero and leave no new files. This helper requires
// every block file at its exact full size, however little sound went in.
void expect_blocks(const std::filesystem::path& folder) {
  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) {
    const auto path = folder / ("block" + std::to_string(b + 1) + ".bin");
    // A fatal assertion leaves only this helper, so the calling test carries on after it. It also
    // keeps file_size, which throws on a missing file, from being reached.
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(std::filesystem::file_size(path), BLOCK_BYTES[b]) << path;
  }
}

TEST(Command, ShortInputIsPaddedAndReportedWithAFullLengthPreview) {
  TempFolder folder;
  const CommandRun r =
      run(shell_quoted(tone_file(folder, 2.0, 22'050)) + " --arrange straight -o " + shell_quoted(folder / "out"));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("2.0 s of sound used"), std::string::npos) << r.output;
  // The two figures must add up: 2.0 s of tone and 207.3 s of silence make the 209.3 s the blocks
  // hold.
  EXPECT_NE(r.output.find("shorter than the 209.3 s the blocks hold: padded with 207.3 s of silence"),
            std::string::npos)
      << r.output;
  expect_blocks(folder / "out");

  SF_INFO info{};
  SNDFILE* preview = sf_open((folder / "out" / "preview.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(preview, nullptr);
  sf_close(preview);
  EXPECT_EQ(info.samplerate, PREVIEW_RATE_HZ);
  EXPECT_EQ(info.channels, 1);
  // The whole format word is compared, so both the container and the sample type have to match.
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // The play list unrolled: 3,125,784 ticks, about 251.5 s.
  EXPECT_EQ(info.frames, sf_count_t(double(PLAYED_SAMPLES) * PREVIEW_RATE_HZ / TICK_RATE_HZ));
  // The count is the block files plus preview.wav, so anything else left in the folder fails here.
  EXPECT_EQ(files_in(folder / "out").size(), BLOCK_COUNT + 1) << "no temporary files are left";
}

TEST(Command, LongInputIsCutAndReported) {
  TempFolder folder;
  const CommandRun r = run(shell_quoted(tone_file(folder, 215.0, 8'000)) + " --arrange straight --no-preview -o " +
                           shell_quoted(folder.path()));
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("209.3 s of sound used"), std::string::npos) << r.output;
  // 215.0 s of input less the 209.3 s that fit leaves 5.7 s to report as cut.
  EXPECT_NE(r.output.find("longer than the 209.3 s the blocks hold: the last 5.7 s cut off"), std::string::npos)
      << r.output;
  expect_blocks(folder.path());
  EXPECT_FALSE(std::filesystem::exists(folder / "preview.wav"));
}

TEST(Command, StartSkipsIntoTheInputAndQuietPrintsNothing) {
  TempFolder folder;
  const auto tone = tone_file(folder, 5.0, 8'000);
  const CommandRun r =
      run(shell_quoted(tone) + " --arrange straight --start 1.5 --no-preview -o " + shell_quoted(folder.path()));
  ASSERT_EQ(r.status, 0) << r.output;
  // Starting 1.5 s into a 5.0 s tone leaves 3.5 s to use.
  EXPECT_NE(r.output.find("3.5 s of sound used"), std::string::npos) << r.output;
  const CommandRun quiet = run(shell_quoted(tone) + " -q --no-preview -o " + shell_quoted(folder.path()));
  EXPECT_EQ(quiet.status, 0);
  EXPECT_EQ(quiet.output, "");
  // The start, 9 s, lies past the end of the 5 s tone. That has to be an error, not a set of
  // blocks holding only padding.
  const CommandRun beyond = run(shell_quoted(tone) + " --start 9 -o " + shell_quoted(folder / "none"));
  EXPECT_NE(beyond.status, 0);
  EXPECT_TRUE(files_in(folder / "none").empty());
}

struct FormatCase {
  // Serves both as the file extension and as the test's name suffix, so it must be made of
  // characters googletest allows in names.
  const char* name;
  int format;
};

class InputFormat : public ::testing::TestWithParam<FormatCase> {};

// Left and right in opposite phase mix to nothing: the blocks must be silent, which shows
// both that the format is read and that the channels are mixed.
TEST_P(InputFormat, IsReadAndMixedToMono) {
  TempFolder folder;
  const std::vector<float> tone = testing::sine(440, 1.0, 44'100, 0.5);
  std::vector<float> stereo;
  // Samples are interleaved, left then right, so each frame holds v and -v. A frame of 0.5 and
  // -0.5 mixes to 0, whereas reading just one channel would leave the 440 Hz tone in place.
  for (float v : tone) {
    stereo.push_back(v);
    stereo.push_back(-v);
  }
  const auto input = folder / (std::string("in.") + GetParam().name);
  testing::write_sound(input, stereo, 44'100, 2, GetParam().format);
  const CommandRun r = run(shell_quoted(input) + " --no-preview -o " + shell_quoted(folder / "out"));
  ASSERT_EQ(r.status, 0) << r.output;
  expect_blocks(folder / "out");
  // The input starts in the first block, so a tone that survived the mixing would set bits there.
  // all_of is also true for an empty vector, which is why the size check comes first.
  const std::vector<std::uint8_t> bytes = file_bytes(folder / "out" / "block1.bin");
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Formats, InputFormat,
                         ::testing::Values(FormatCase{"wav", SF_FORMAT_WAV}, FormatCase{"flac", SF_FORMAT_FLAC},
                                           FormatCase{"aiff", SF_FORMAT_AIFF}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadInput {
  const char* name;
  const char* file;
  std::string contents;  // empty with make = false: the file is not made at all
  bool make;
};

class RefusedInput : public ::testing::TestWithParam<BadInput> {};

TEST_P(RefusedInput, FailsNamingTheFileAndWritesNothing) {
  TempFolder folder;
  const BadInput& bad = GetParam();
  const auto input = folder / bad.file;
  if (bad.make) std::ofstream(input, std::ios::binary) << bad.contents;
  // This case has make = false, so nothing was written above. Writing a sound with no samples
  // gives a well-formed WAV header with nothing to play, which is a different failure from the
  // zero-byte file of the "empty" case.
  if (std::string(bad.name) == "header_only") {
    testing::write_sound(input, {}, 44'100, 1, SF_FORMAT_WAV);
  }
  const auto out = folder / "out";
  // The folder is made beforehand, so the run cannot fail for want of it. It is separate from the
  // input's place, so the input is not counted among the files in it.
  std::filesystem::create_directory(out);
  const CommandRun r = run(shell_quoted(input) + " -o " + shell_quoted(out));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find(input.string()), std::string::npos) << r.output;
  EXPECT_TRUE(files_in(out).empty()) << "output folder must stay empty";
}

// The garbage case passes its length because the text holds zero bytes: without it the string
// would end after five bytes. The 24 bytes kept are 8 of RIFF header and 16 more, matching the
// size field of 0x10, so the header looks right and only what follows WAVE is nonsense.
INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedInput,
    ::testing::Values(BadInput{"missing", "absent.wav", "", false}, BadInput{"empty", "empty.wav", "", true},
                      BadInput{"header_only", "nothing.wav", "", false},
                      BadInput{"garbage", "noise.wav", std::string("RIFF\x10\0\0\0WAVEjunkjunkjunkjunk", 24), true},
                      BadInput{"text", "notes.flac", "these are not sounds\n", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Command, AFolderInTheWayStopsEveryFileFromBeingReplaced) {
  TempFolder folder;
  const auto out = folder / "out";
  // A folder with a block's name cannot be replaced by a file. It stands at the third block, so a
  // command that put files in place one by one, without checking first, would already have left
  // block1.bin and block2.bin.
  std::filesystem::create_directories(out / "block3.bin");
  const CommandRun r = run(shell_quoted(tone_file(folder, 1.0, 8'000)) + " -o " + shell_quoted(out));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find("block3.bin"), std::string::npos) << r.output;
  const std::vector<std::filesystem::path> left = files_in(out);
  // The single entry left is the obstructing folder itself. The preview is not turned off here, so
  // this also rules out a stray preview.wav.
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0], "block3.bin");
}

TEST(Command, MethodOptionChoosesTheMethod) {
  TempFolder folder;
  const auto tone = tone_file(folder, 1.0, 8'000);
  for (const auto& [name, method] :
       {std::pair{"threshold", Method::Threshold}, {"sigma-delta", Method::SigmaDelta}, {"trellis", Method::Trellis}}) {
    const CommandRun r = run("--method " + std::string(name) + " --no-preview -q " + shell_quoted(tone) + " -o " +
                             shell_quoted(folder / name));
    ASSERT_EQ(r.status, 0) << r.output;
    // Everything but the method stays at the library's defaults, so the test also fails if the
    // command's own defaults drift from them.
    EncodeOptions options;
    options.method = method;
    // The expected blocks come from the same file read back, not from the generated samples, so
    // any rounding in storing the tone affects both sides alike.
    const EncodedRecording expected = encode_recording(read_mono(tone), options);
    EXPECT_TRUE(file_bytes(folder / name / "block1.bin") == expected.blocks[0]) << name;
  }
}

TEST(Command, HelpNamesTheOptions) {
  const CommandRun r = run("--help");
  EXPECT_EQ(r.status, 0);
  for (const char* option : {"--method", "--gain", "--no-preview", "--start", "--quiet", "-o", "--preset", "--drive",
                             "--paths", "--depth", "--whistle-weight", "--dc-weight", "--noise-tilt", "--mask-depth",
                             "--refine", "--refine-paths", "--refine-depth", "--exe"}) {
    EXPECT_NE(r.output.find(option), std::string::npos) << option;
  }
}

TEST(Command, UnknownMethodIsRefused) {
  TempFolder folder;
  const CommandRun r = run("--method loud " + shell_quoted(folder / "x.wav") + " -o " + shell_quoted(folder / "out"));
  EXPECT_NE(r.status, 0);
  EXPECT_TRUE(files_in(folder / "out").empty());
}

struct KnobCase {
  const char* name;
  const char* arguments;
  EncodeOptions expected;
};

// Takes the options by value and returns the changed copy, so a preset can be adjusted inside a
// case's initialiser. The change is a plain function pointer, so a lambda passed here cannot
// capture anything.
EncodeOptions with(EncodeOptions o, void (*change)(EncodeOptions&)) {
  change(o);
  return o;
}

class Knobs : public ::testing::TestWithParam<KnobCase> {};

// A preset sets its settings, and a knob given beside it changes only its own.
TEST_P(Knobs, GiveTheSameBlocksAsTheLibraryWithThoseSettings) {
  TempFolder folder;
  const auto tone = tone_file(folder, 1.0, 8'000);
  const CommandRun r = run(std::string(GetParam().arguments) + " --no-preview -q " + shell_quoted(tone) + " -o " +
                           shell_quoted(folder / "out"));
  ASSERT_EQ(r.status, 0) << r.output;
  const EncodedRecording expected = encode_recording(read_mono(tone), GetParam().expected);
  // All blocks are compared byte for byte, so a knob that is parsed but not passed on shows up
  // wherever it alters the encoding.
  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) {
    EXPECT_TRUE(file_bytes(folder / "out" / block_file_name(b)) == expected.blocks[b]) << "block " << b + 1;
  }
}

// Each expected value repeats the number in its argument string. In MusicWithAWhistleWeight, for
// instance, the music preset is built first and then only trellis.whistle_weight becomes 0.3.
// Starting from {} means the library's defaults, with no preset.
INSTANTIATE_TEST_SUITE_P(
    Settings, Knobs,
    ::testing::Values(
        KnobCase{"Music", "--preset music", preset_options(Preset::Music)},
        KnobCase{"Speech", "--preset speech", preset_options(Preset::Speech)},
        KnobCase{"MusicWithAWhistleWeight", "--preset music --whistle-weight 0.3",
                 with(preset_options(Preset::Music), [](EncodeOptions& o) { o.trellis.whistle_weight = 0.3; })},
        KnobCase{"SearchAndDrive", "--paths 4 --depth 20 --drive 0.7 --dc-weight 2 --noise-tilt 0.1 --mask-depth 0.5",
                 with({},
                      [](EncodeOptions& o) {
                        o.trellis.paths = 4;
                        o.trellis.depth = 20;
                        // The drive belongs to the conditioning settings, unlike the other knobs
                        // in this case, which all go to the trellis.
                        o.conditioning.drive_rms = 0.7;
                        o.trellis.dc_weight = 2;
                        o.trellis.noise_tilt = 0.1;
                        o.trellis.mask_depth = 0.5;
                      })},
        KnobCase{"SecondPass", "--preset speech --refine 0.4 --refine-paths 6 --refine-depth 30",
                 with(preset_options(Preset::Speech),
                      [](EncodeOptions& o) {
                        o.trellis.refine_share = 0.4;
                        o.trellis.refine_paths = 6;
                        o.trellis.refine_depth = 30;
                      })}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadKnob {
  const char* name;
  const char* arguments;
  const char* option;  // named in the message
};

class RefusedKnob : public ::testing::TestWithParam<BadKnob> {};

TEST_P(RefusedKnob, IsNamedAndNothingIsWritten) {
  TempFolder folder;
  // The tone is a valid input, so the knob is the only thing left to refuse.
  const auto tone = tone_file(folder, 1.0, 8'000);
  const CommandRun r =
      run(std::string(GetParam().arguments) + " " + shell_quoted(tone) + " -o " + shell_quoted(folder / "out"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find(GetParam().option), std::string::npos) << r.output;
  EXPECT_TRUE(files_in(folder / "out").empty());
}

// The values cover different ways to slip through parsing. "nan" and "inf" are read as numbers by
// the standard parsers, and nan compares false with any bound, so a test for too low or too high
// lets it pass. "0.5x" parses as 0.5 unless the leftover text is checked. Others sit just on a
// limit, such as 0 paths or a tilt of 1.
INSTANTIATE_TEST_SUITE_P(Values, RefusedKnob,
                         ::testing::Values(BadKnob{"NotANumber", "--whistle-weight nan", "--whistle-weight"},
                                           BadKnob{"Infinite", "--dc-weight inf", "--dc-weight"},
                                           BadKnob{"NegativeWeight", "--whistle-weight -1", "--whistle-weight"},
                                           BadKnob{"NoPaths", "--paths 0", "--paths"},
                                           BadKnob{"TooDeep", "--depth 64", "--depth"},
                                           BadKnob{"TrailingGarbage", "--drive 0.5x", "--drive"},
                                           BadKnob{"DriveTooHigh", "--drive 3", "--drive"},
                                           BadKnob{"TiltOfOne", "--noise-tilt 1", "--noise-tilt"},
                                           BadKnob{"NegativeMaskDepth", "--mask-depth -0.5", "--mask-depth"},
                                           BadKnob{"RefineMoreThanAll", "--refine 1.5", "--refine"},
                                           BadKnob{"NoRefinePaths", "--refine-paths 0", "--refine-paths"},
                                           BadKnob{"RefineTooDeep", "--refine-depth 64", "--refine-depth"},
                                           BadKnob{"UnknownPreset", "--preset opera", "--preset"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Command, AnUnsupportedSampleRateIsRefusedNamingTheFile) {
  TempFolder folder;
  const auto path = folder / "slow.wav";
  // The file is a sound WAV whose 100 Hz tone fits well under half its rate, so the rate alone is
  // the reason for refusal.
  testing::write_sound(path, testing::sine(100, 1.0, 1'000, 0.5), 1'000, 1, SF_FORMAT_WAV);
  const CommandRun r = run(shell_quoted(path) + " -o " + shell_quoted(folder / "out"));
  EXPECT_NE(r.status, 0);
  // The path and the reason are matched as one piece, so the message must put the file first and
  // give the rate found in it.
  EXPECT_NE(r.output.find(path.string() + ": its sample rate, 1000 Hz, is not supported"), std::string::npos)
      << r.output;
  EXPECT_TRUE(files_in(folder / "out").empty());
}

}  // namespace
}  // namespace vexo::encode
