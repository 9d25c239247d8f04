// vexo-encode against careless or hostile use: bad options and inputs are refused with the
// option or file named, and a run that fails or is killed never leaves the output set mixed.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>

#include "encode/core/recording_layout.hpp"
#include "fixtures.hpp"
#include "support/command_run.hpp"
#include "support/fault_injection.hpp"
#include "support/link_race.hpp"
#include "support/non_regular_files.hpp"
#include "support/shell_quoted.hpp"

namespace vexo::encode {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using vexo::test::NonRegular;
using vexo::test::run_command;
using vexo::test::shell_quoted;

using Snapshot = std::map<std::string, std::string>;  // file name to contents

Snapshot snapshot(const fs::path& folder) {
  Snapshot files;
  if (!fs::is_directory(folder)) return files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // A FIFO is never opened: reading it would wait for a writer.
    if (const std::string kind = vexo::test::kind_at(entry.path()); kind != "file") {
      files[entry.path().filename().string()] = "(a " + kind + ")";
      continue;
    }
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

vexo::test::CommandRun encode(const std::string& arguments) {
  return run_command(std::string(VEXO_ENCODE_COMMAND) + " " + arguments);
}

fs::path tone(const TempFolder& folder, int rate_hz = 8'000, const std::string& name = "tone.wav",
              double seconds = 0.5) {
  const fs::path path = folder / name;
  fs::create_directories(path.parent_path());
  testing::write_sound(path, testing::sine(440, seconds, rate_hz, 0.5), rate_hz, 1, SF_FORMAT_WAV);
  return path;
}

// A sound file as libsndfile writes it (format: container and sample kind).
fs::path sound_file(const TempFolder& folder, const std::string& name, const std::vector<float>& interleaved,
                    int rate_hz, int channels, int format) {
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = channels;
  info.format = format;
  const fs::path path = folder / name;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size()) / channels);
  sf_close(file);
  return path;
}

// Overwrites 4 bytes at `offset` from the end of the header of the file's first chunk with this
// id (-4 is the chunk's size): the header then lies about the file.
void patch_chunk(const fs::path& path, const std::string& id, int offset, std::uint32_t value, bool big_endian) {
  std::fstream file(path, std::ios::binary | std::ios::in | std::ios::out);
  const std::string bytes(std::istreambuf_iterator<char>(file), {});
  const std::size_t at = bytes.find(id);
  ASSERT_NE(at, std::string::npos) << id;
  char word[4];
  for (int i = 0; i < 4; ++i) word[big_endian ? 3 - i : i] = static_cast<char>(value >> (8 * i));
  file.seekp(static_cast<std::streamoff>(at + 8 + offset));
  file.write(word, 4);
}

// A WAV file's data chunk size, and the frame count in an AIFF file's COMM chunk.
void claim_wav_data_bytes(const fs::path& path, std::uint32_t bytes) { patch_chunk(path, "data", -4, bytes, false); }
void claim_aiff_frames(const fs::path& path, std::uint32_t frames) { patch_chunk(path, "COMM", 2, frames, true); }

struct Refusal {
  const char* name;
  // Makes the fixture in the folder and gives the arguments; the output folder is folder/out.
  std::function<std::string(const TempFolder&)> arguments;
  std::vector<std::string> says;  // "@" stands for the folder
};

class RefusedRun : public ::testing::TestWithParam<Refusal> {};

// Every row fails, says why with the option or file named, and leaves out/ as it was.
TEST_P(RefusedRun, SaysWhyAndLeavesTheOutputAsItWas) {
  const TempFolder folder("vexo-encode-refused");
  fs::create_directories(folder / "out");
  std::ofstream(folder / "out" / "block1.bin") << "the previous good block";
  const std::string arguments = GetParam().arguments(folder);
  if (IsSkipped()) return;
  const Snapshot before = snapshot(folder / "out");
  const auto r = encode(arguments);
  EXPECT_NE(r.status, 0) << r.output;
  EXPECT_EQ(r.signal, 0) << r.output;
  for (std::string says : GetParam().says) {
    if (const auto at = says.find('@'); at != std::string::npos) says.replace(at, 1, folder.path().string());
    EXPECT_NE(r.output.find(says), std::string::npos) << "expected \"" << says << "\" in:\n" << r.output;
  }
  EXPECT_TRUE(snapshot(folder / "out") == before) << "out/ changed";
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, RefusedRun,
    ::testing::Values(
        Refusal{"gain_nan",
                [](auto& f) { return shell_quoted(tone(f)) + " --gain nan -o " + shell_quoted(f / "out"); },
                {"--gain", "'nan' is not a finite number"}},
        Refusal{"gain_inf",
                [](auto& f) { return shell_quoted(tone(f)) + " --gain inf -o " + shell_quoted(f / "out"); },
                {"--gain", "not a finite number"}},
        Refusal{"gain_huge",
                [](auto& f) { return shell_quoted(tone(f)) + " --gain 1e400 -o " + shell_quoted(f / "out"); },
                {"--gain", "out of range"}},
        Refusal{"gain_trailing_garbage",
                [](auto& f) { return shell_quoted(tone(f)) + " --gain 3dB -o " + shell_quoted(f / "out"); },
                {"--gain", "'3dB' is not a number"}},
        Refusal{"compression_nan",
                [](auto& f) { return shell_quoted(tone(f)) + " --compression nan -o " + shell_quoted(f / "out"); },
                {"--compression", "not a finite number"}},
        Refusal{"compression_below_one",
                [](auto& f) { return shell_quoted(tone(f)) + " --compression 0.5 -o " + shell_quoted(f / "out"); },
                {"--compression", "outside 1 to 20"}},
        Refusal{"start_negative",
                [](auto& f) { return shell_quoted(tone(f)) + " --start -5 -o " + shell_quoted(f / "out"); },
                {"--start", "negative"}},
        Refusal{"one_hertz_sound",
                [](auto& f) { return shell_quoted(tone(f, 1)) + " -o " + shell_quoted(f / "out"); },
                {"@/tone.wav: its sample rate, 1 Hz, is not supported"}},
        // Half a second of 44.1 kHz stereo promised, the first 8 bytes of it there.
        Refusal{"wav_cut_after_its_header",
                [](auto& f) {
                  const fs::path cut = sound_file(f, "cut.wav", testing::sine(440, 1.0, 44'100, 0.5), 44'100, 2,
                                                  SF_FORMAT_WAV | SF_FORMAT_PCM_16);
                  fs::resize_file(cut, fs::file_size(cut) - 88'200 + 8);
                  return shell_quoted(cut) + " -o " + shell_quoted(f / "out");
                },
                {"@/cut.wav: truncated: its header promises 0.5 s of sound, the file holds only 0.0 s"}},
        Refusal{"aiff_claiming_4g_frames",
                [](auto& f) {
                  const fs::path lying = sound_file(f, "lying.aiff", testing::sine(440, 0.01, 44'100, 0.5), 44'100, 1,
                                                    SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
                  claim_aiff_frames(lying, 0xFFFFFFFF);
                  return shell_quoted(lying) + " -o " + shell_quoted(f / "out");
                },
                {"@/lying.aiff: truncated: its header promises 97391.5 s of sound, the file holds only 0.0 s"}},
        // The stream's length is read from its last page: without it the length is unknown.
        Refusal{"ogg_with_its_last_page_damaged",
                [](auto& f) {
                  const fs::path ogg = sound_file(f, "damaged.ogg", testing::sine(440, 0.5, 8'000, 0.5), 8'000, 1,
                                                  SF_FORMAT_OGG | SF_FORMAT_VORBIS);
                  std::fstream file(ogg, std::ios::binary | std::ios::in | std::ios::out);
                  const std::string bytes(std::istreambuf_iterator<char>(file), {});
                  file.seekp(static_cast<std::streamoff>(bytes.rfind("OggS")));
                  file.write("XXXX", 4);
                  return shell_quoted(ogg) + " -o " + shell_quoted(f / "out");
                },
                {"@/damaged.ogg: its length is unknown (its end may be damaged); only 0.0 s of sound could be read"}},
        Refusal{"extensible_float_with_nan",
                [](auto& f) {
                  std::vector<float> samples = testing::sine(440, 1.0, 8'000, 0.5);
                  samples[4'000] = std::nanf("");
                  return shell_quoted(sound_file(f, "nan.wav", samples, 8'000, 1, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT)) +
                         " -o " + shell_quoted(f / "out");
                },
                {"@/nan.wav: the file holds samples that are not finite numbers"}},
        Refusal{"extensible_float_with_infinity",
                [](auto& f) {
                  std::vector<float> samples = testing::sine(440, 1.0, 8'000, 0.5);
                  samples[7'999] = -HUGE_VALF;
                  return shell_quoted(sound_file(f, "inf.wav", samples, 8'000, 1, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT)) +
                         " -o " + shell_quoted(f / "out");
                },
                {"@/inf.wav: the file holds samples that are not finite numbers"}},
        Refusal{
            "output_is_the_input",
            [](auto& f) { return shell_quoted(tone(f, 8'000, "out/preview.wav")) + " -o " + shell_quoted(f / "out"); },
            {"@/out/preview.wav: is the input"}},
        Refusal{"hard_link_to_the_input",
                [](auto& f) {
                  const fs::path input = tone(f);
                  fs::create_hard_link(input, f / "out" / "block4.bin");
                  return shell_quoted(input) + " -o " + shell_quoted(f / "out");
                },
                {"@/out/block4.bin: is the input"}},
        // Only a regular file or a link at an output's name is replaced.
        Refusal{"device_at_a_block",
                [](auto& f) {
                  vexo::test::make_non_regular(f / "out" / "block3.bin", NonRegular::Device);
                  return shell_quoted(tone(f)) + " -o " + shell_quoted(f / "out");
                },
                {"@/out/block3.bin: is a device, cannot replace it with a file; nothing was written"}},
        Refusal{"fifo_at_the_preview",
                [](auto& f) {
                  vexo::test::make_non_regular(f / "out" / "preview.wav", NonRegular::Fifo);
                  return shell_quoted(tone(f)) + " -o " + shell_quoted(f / "out");
                },
                {"@/out/preview.wav: is a FIFO, cannot replace it with a file"}},
        Refusal{"socket_at_a_block",
                [](auto& f) {
                  vexo::test::make_non_regular(f / "out" / "block5.bin", NonRegular::Socket);
                  return shell_quoted(tone(f)) + " -o " + shell_quoted(f / "out");
                },
                {"@/out/block5.bin: is a socket, cannot replace it with a file"}},
        Refusal{"output_folder_is_a_file",
                [](auto& f) { return shell_quoted(tone(f)) + " -o " + shell_quoted(f / "out" / "block1.bin"); },
                {"block1.bin: cannot use it as the output folder"}},
        Refusal{"foreign_note_in_the_way",
                [](auto& f) {
                  std::ofstream(f / "out" / "INCOMPLETE.txt") << "my own list of things to finish\n";
                  return shell_quoted(tone(f)) + " -o " + shell_quoted(f / "out");
                },
                {"@/out/INCOMPLETE.txt: is in the way and not a note of ours"}},
        Refusal{"note_naming_a_path_outside",
                [](auto& f) {
                  std::ofstream(f / "out" / "INCOMPLETE.txt")
                      << "An incomplete set of files: x\n  .vexo-tmp-1-../../victim -> ../../victim\n";
                  return shell_quoted(tone(f)) + " -o " + shell_quoted(f / "out");
                },
                {"INCOMPLETE.txt: has a line it cannot use"}},
        // Notes that name the tools' own files, but with a temporary no run of ours wrote.
        Refusal{"note_listing_a_link",
                [](auto& f) {
                  std::ofstream(f / "victim.txt") << "not for the output folder\n";
                  fs::create_symlink(f / "victim.txt", f / "out" / ".vexo-tmp-1-block2.bin");
                  std::ofstream(f / "out" / "INCOMPLETE.txt")
                      << "An incomplete set of files: x\n  .vexo-tmp-1-block2.bin -> block2.bin\n";
                  return shell_quoted(tone(f)) + " -o " + shell_quoted(f / "out");
                },
                {"INCOMPLETE.txt: .vexo-tmp-1-block2.bin in it is not a file a run of ours wrote"}},
        Refusal{"note_listing_a_folder",
                [](auto& f) {
                  fs::create_directory(f / "out" / ".vexo-tmp-1-block2.bin");
                  std::ofstream(f / "out" / "INCOMPLETE.txt")
                      << "An incomplete set of files: x\n  .vexo-tmp-1-block2.bin -> block2.bin\n";
                  return shell_quoted(tone(f)) + " -o " + shell_quoted(f / "out");
                },
                {"INCOMPLETE.txt: .vexo-tmp-1-block2.bin in it is not a file a run of ours wrote"}},
        Refusal{"note_with_a_carriage_return",
                [](auto& f) {
                  std::ofstream(f / "out" / ".vexo-tmp-1-block2.bin\r") << "a block\n";
                  std::ofstream(f / "out" / "INCOMPLETE.txt")
                      << "An incomplete set of files: x\n\n  .vexo-tmp-1-block2.bin\r -> block2.bin\r\n";
                  return shell_quoted(tone(f)) + " -o " + shell_quoted(f / "out");
                },
                {"INCOMPLETE.txt: has a line it cannot use (line 3)"}},
        Refusal{"note_that_is_a_link",
                [](auto& f) {
                  std::ofstream(f / "note.txt") << "An incomplete set of files: x\n";
                  fs::create_symlink(f / "note.txt", f / "out" / "INCOMPLETE.txt");
                  return shell_quoted(tone(f)) + " -o " + shell_quoted(f / "out");
                },
                {"INCOMPLETE.txt: is in the way and not a note of ours"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Another process keeps planting links at the temporaries' names while the tool writes: no file
// outside the folder changes, no link takes a file's place, and the tool says what happened.
class LinkRace : public ::testing::TestWithParam<const char*> {};

TEST_P(LinkRace, FollowsNoLinkAndSaysSo) {
  const TempFolder folder("vexo-encode-race");
  std::vector<std::string> names{"preview.wav", "INCOMPLETE.txt"};
  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) names.push_back(block_file_name(b));
  const vexo::test::LinkRace race = vexo::test::race_links(
      std::string(VEXO_ENCODE_COMMAND) + " -q " + shell_quoted(tone(folder)) + " -o " + shell_quoted(folder / "out"),
      folder / "out", names);
  for (const std::string& problem : race.problems) ADD_FAILURE() << problem;
  EXPECT_GT(race.reported, 0) << "in " << race.runs << " runs";
}

INSTANTIATE_TEST_SUITE_P(BadInput, LinkRace, ::testing::Values("links_at_every_file"),
                         [](const auto& info) { return std::string(info.param); });

struct Truncated {
  const char* name;
  const char* file;
  int format;
  void (*lie)(const fs::path& path);  // makes the header promise more than the second it holds
  const char* says;                   // the seconds it promises
};

class TruncatedInput : public ::testing::TestWithParam<Truncated> {};

// A file cut short is used as far as it goes, with a warning saying so and how much it holds:
// the blocks are those of the same second in a whole file.
TEST_P(TruncatedInput, IsUsedAsFarAsItGoesWithAWarning) {
  const TempFolder folder("vexo-encode-truncated");
  const std::vector<float> second = testing::sine(440, 1.0, 8'000, 0.5);
  const int format = GetParam().format | SF_FORMAT_PCM_16;
  const fs::path whole = sound_file(folder, std::string("whole-") + GetParam().file, second, 8'000, 1, format);
  const fs::path cut = sound_file(folder, GetParam().file, second, 8'000, 1, format);
  GetParam().lie(cut);
  const std::string options = " --no-preview --method threshold -o ";
  ASSERT_EQ(encode(shell_quoted(whole) + options + shell_quoted(folder / "whole")).status, 0);
  const auto r = encode(shell_quoted(cut) + options + shell_quoted(folder / "out"));
  EXPECT_EQ(r.status, 0) << r.output;
  const std::string warning = "vexo-encode: warning: " + cut.string() + ": truncated: its header promises " +
                              GetParam().says + " s of sound, the file holds 1.0 s (used as far as it goes)";
  EXPECT_NE(r.output.find(warning), std::string::npos) << r.output;
  EXPECT_TRUE(snapshot(folder / "out") == snapshot(folder / "whole")) << "the blocks differ from the whole second's";
}

INSTANTIATE_TEST_SUITE_P(Inputs, TruncatedInput,
                         ::testing::Values(
                             // Ten hours of 16-bit mono at 8 kHz.
                             Truncated{"wav_claiming_ten_hours", "long.wav", SF_FORMAT_WAV,
                                       [](const fs::path& p) { claim_wav_data_bytes(p, 576'000'000); }, "36000.0"},
                             Truncated{"aiff_claiming_4g_frames", "long.aiff", SF_FORMAT_AIFF,
                                       [](const fs::path& p) { claim_aiff_frames(p, 0xFFFFFFFF); }, "536870.9"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A link at an output's name is replaced by the file; what it points to, even the input or a
// folder, is left alone.
TEST(Outputs, LinksAtTheOutputNamesAreReplacedNotFollowed) {
  const TempFolder folder("vexo-encode-links");
  const fs::path input = tone(folder);
  std::ofstream(folder / "victim.txt") << "not for the output folder\n";
  fs::create_directories(folder / "elsewhere");
  fs::create_directories(folder / "out");
  fs::create_symlink(folder / "victim.txt", folder / "out" / "block2.bin");
  fs::create_symlink(folder / "elsewhere", folder / "out" / "block4.bin");
  fs::create_symlink(input, folder / "out" / "preview.wav");
  const Snapshot input_before = snapshot(folder.path());
  const auto r = encode("-q " + shell_quoted(input) + " -o " + shell_quoted(folder / "out"));
  ASSERT_EQ(r.status, 0) << r.output;
  for (const char* name : {"block2.bin", "block4.bin", "preview.wav"}) {
    EXPECT_EQ(vexo::test::kind_at(folder / "out" / name), "file") << name;
  }
  Snapshot after = snapshot(folder.path());
  EXPECT_EQ(after.at("victim.txt"), input_before.at("victim.txt"));
  EXPECT_EQ(after.at("tone.wav"), input_before.at("tone.wav"));
  EXPECT_TRUE(fs::is_empty(folder / "elsewhere"));
}

// A process id that belonged to a process which has ended.
pid_t dead_process() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST(Outputs, TemporariesOfStoppedRunsAreRemovedAndALiveRunsAreKept) {
  const TempFolder folder("vexo-encode-stale");
  fs::create_directories(folder / "out" / "block3.bin");  // makes the run fail after tidying up
  const std::string stale = ".vexo-tmp-" + std::to_string(dead_process()) + "-preview.wav";
  const std::string live = ".vexo-tmp-" + std::to_string(::getpid()) + "-preview.wav";
  std::ofstream(folder / "out" / stale) << "ten megabytes, once";
  std::ofstream(folder / "out" / live) << "being written";
  const auto r = encode(shell_quoted(tone(folder)) + " -o " + shell_quoted(folder / "out"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.output.find(stale + ": removed, left by a stopped run"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(folder / "out" / stale));
  EXPECT_TRUE(fs::exists(folder / "out" / live));
}

struct DiskFull {
  const char* name;
  const char* when;  // which write() fails: the tool's first is block1.bin's, its sixth preview.wav's header
  const char* file;  // the file the message must name
};

class FullDisk : public ::testing::TestWithParam<DiskFull> {};

// The disk fills up while the new set is written: the message names the file as the user
// knows it with the system's reason, the old set stays whole, no temporary is left.
TEST_P(FullDisk, KeepsTheOldSetAndNamesTheFile) {
  if (const std::string problem = vexo::test::strace_problem(); !problem.empty()) GTEST_SKIP() << problem;
  const TempFolder folder("vexo-encode-full");
  const fs::path input = tone(folder);
  ASSERT_EQ(encode("-q " + shell_quoted(input) + " -o " + shell_quoted(folder / "out")).status, 0);
  const Snapshot old_set = snapshot(folder / "out");
  const auto r = run_command(vexo::test::with_fault(
      std::string("write:error=ENOSPC:when=") + GetParam().when,
      std::string(VEXO_ENCODE_COMMAND) + " --gain 6 " + shell_quoted(input) + " -o " + shell_quoted(folder / "out")));
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find((folder / "out" / GetParam().file).string() + ": "), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("(No space left on device)"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find(".vexo-tmp"), std::string::npos) << r.output;
  EXPECT_TRUE(snapshot(folder / "out") == old_set) << "the old set changed";
}

INSTANTIATE_TEST_SUITE_P(Writes, FullDisk,
                         ::testing::Values(DiskFull{"first_block", "1", "block1.bin"},
                                           DiskFull{"preview_header", "6", "preview.wav"},
                                           DiskFull{"preview_samples", "9", "preview.wav"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Killed between its renames, a run leaves a note saying which run and what to do; the next
// run puts the rest of the set in place first and removes the note.
TEST(Outputs, AKilledReplacementIsMarkedAndFinishedByTheNextRun) {
  if (const std::string problem = vexo::test::strace_problem(); !problem.empty()) GTEST_SKIP() << problem;
  const TempFolder folder("vexo-encode-killed");
  const fs::path input = tone(folder, 8'000, "tone.wav", 45.0);  // into the second block
  const fs::path out = folder / "out";
  ASSERT_EQ(encode("-q " + shell_quoted(input) + " -o " + shell_quoted(out)).status, 0);
  const Snapshot old_set = snapshot(out);
  ASSERT_EQ(
      encode("-q --method sigma-delta " + shell_quoted(input) + " -o " + shell_quoted(folder / "expected")).status, 0);
  const Snapshot new_set = snapshot(folder / "expected");
  ASSERT_TRUE(old_set.at("block1.bin") != new_set.at("block1.bin") &&
              old_set.at("block2.bin") != new_set.at("block2.bin"));

  // Renames: the note, block1.bin, then the kill at block2.bin's.
  const auto killed = run_command(vexo::test::with_fault(
      "/^rename:signal=KILL:when=3", std::string(VEXO_ENCODE_COMMAND) + " -q --method sigma-delta " +
                                         shell_quoted(input) + " -o " + shell_quoted(out)));
  EXPECT_EQ(killed.signal, SIGKILL) << killed.output;
  const Snapshot mixed = snapshot(out);
  ASSERT_TRUE(mixed.contains("INCOMPLETE.txt"));
  const std::string& note = mixed.at("INCOMPLETE.txt");
  for (const char* says : {"vexo-encode (process ", "some of them are new and some old", "-> block2.bin",
                           "-> preview.wav", "run vexo-encode (or another vexo tool) again"}) {
    EXPECT_NE(note.find(says), std::string::npos) << says << " in:\n" << note;
  }
  EXPECT_TRUE(mixed.at("block1.bin") == new_set.at("block1.bin")) << "block1.bin is the new one";
  EXPECT_TRUE(mixed.at("block2.bin") == old_set.at("block2.bin")) << "block2.bin is still the old one";

  // The next run, even one that then fails on its own input, finishes the replacement first.
  const auto next = encode(shell_quoted(folder / "absent.wav") + " -o " + shell_quoted(out));
  EXPECT_NE(next.status, 0);
  const auto finishing =
      encode("-q --method sigma-delta --start 99 " + shell_quoted(input) + " -o " + shell_quoted(out));
  EXPECT_NE(finishing.status, 0);
  EXPECT_TRUE(snapshot(out) == mixed) << "a run refused before it writes leaves the folder alone";
  fs::remove(folder / "out" / "block3.bin");  // even with an old file of the set gone missing since
  const auto tidy = run_command(std::string(VEXO_ENCODE_COMMAND) + " -q " + shell_quoted(input) + " -o " +
                                shell_quoted(out) + " --no-preview --method sigma-delta");
  EXPECT_EQ(tidy.status, 0) << tidy.output;
  EXPECT_NE(tidy.output.find("INCOMPLETE.txt: finished the replacement an earlier run left incomplete"),
            std::string::npos)
      << tidy.output;
  EXPECT_TRUE(snapshot(out) == new_set) << "the set is the new one, whole";
}

}  // namespace
}  // namespace vexo::encode
