// The vexo.exe that vexo-encode --exe writes, run on the emulated PC: it plays the new
// recording, bit for bit, through every hand-off between its blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "encode/files/audio_file.hpp"
#include "encode/files/block_files.hpp"
#include "output/wav_output.hpp"
#include "program_run.hpp"
#include "support/command_run.hpp"
#include "support/shell_quoted.hpp"

namespace vexo::test {
namespace {

constexpr int SONG_RATE_HZ = 8'000;

// A tone whose pitch rises over the whole length the blocks hold, so that every block, and
// every hand-off, carries material of its own.
std::vector<float> rising_tone() {
  const double seconds = double(encode::STORED_SAMPLES) / encode::TICK_RATE_HZ;
  std::vector<float> samples(static_cast<std::size_t>(seconds * SONG_RATE_HZ));
  double phase = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double hz = 200 + 1'800 * double(i) / double(samples.size());
    phase += 2 * std::numbers::pi * hz / SONG_RATE_HZ;
    samples[i] = static_cast<float>(0.8 * std::sin(phase));
  }
  return samples;
}

TEST(NewProgram, PlaysTheNewRecordingBitForBitAcrossEveryHandOff) {
  TempFolder folder;
  const auto song = folder / "song.wav";
  output::write_wav16(song, rising_tone(), SONG_RATE_HZ);
  const auto out = folder / "out";
  const CommandRun r =
      run_command(std::string(VEXO_ENCODE_COMMAND) + " " + shell_quoted(song) + " -q --no-preview --exe " +
                  shell_quoted(program_path()) + " -o " + shell_quoted(out));
  ASSERT_EQ(r.status, 0) << r.output;

  const auto blocks = encode::read_blocks(out);
  const auto built_in = encode::read_blocks(recording_dir());
  for (std::size_t b = 0; b < encode::BLOCK_COUNT; ++b)
    ASSERT_NE(blocks[b], built_in[b]) << "block " << b + 1 << " must differ from the one built in";

  DosDisk disk;
  disk.write_both_images();
  auto config = config_for(Adapter::Cga, disk);
  config.auto_key = true;
  Machine m(config, out / "vexo.exe");
  const auto result = m.run();
  ASSERT_EQ(result.outcome, machine::Outcome::Exited) << result.message;

  std::vector<std::uint8_t> played;
  for (std::uint8_t v : sample_writes(m)) played.push_back((v >> 1) & 1);
  const auto expected = expected_samples(out);
  ASSERT_EQ(played.size(), expected.size());
  // Each play checked on its own, so that a failure names the hand-off it follows.
  std::size_t at = 0;
  for (std::size_t play = 0; play < std::size(PLAY_LIST); ++play) {
    const std::size_t samples = BLOCK_BYTES[PLAY_LIST[play]] * 8;
    const auto first = static_cast<std::ptrdiff_t>(at), last = static_cast<std::ptrdiff_t>(at + samples);
    EXPECT_TRUE(std::equal(played.begin() + first, played.begin() + last, expected.begin() + first))
        << "play " << play + 1 << " (block " << PLAY_LIST[play] + 1 << ")";
    at += samples;
  }
  EXPECT_EQ(m.console(), expected_banner());
}

}  // namespace
}  // namespace vexo::test
