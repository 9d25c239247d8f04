// The emulated speaker line, its samples and the WAV written of it.
#include <sndfile.h>

#include "fixture.hpp"
#include "output/output_file.hpp"
#include "support/temp_folder.hpp"

namespace vexo::machine::test {
namespace {

TEST(SpeakerLine, FollowsTheDataBitWithOrWithoutTheGate) {
  // The two starting values differ only in bit 1, the data bit, so the line starts low for 0x30
  // and high for 0x32.
  for (const std::uint8_t initial : {std::uint8_t{0x30}, std::uint8_t{0x32}}) {
    Config config;
    config.port61_initial = initial;
    Machine machine(config, Program("speaker").bytes);
    ASSERT_EQ(machine.run().outcome, Outcome::Exited);
    std::vector<Cycle> writes;
    for (const PortAccess& a : machine.port_log())
      if (a.port == 0x61 && a.direction == Direction::Out) writes.push_back(a.cycle);
    // Must stop the test on failure, since writes[0] and writes[2] are indexed below.
    ASSERT_EQ(writes.size(), 3u);
    const SpeakerLine& line = machine.speaker_line();
    EXPECT_EQ(line.initial_high, initial == 0x32);
    std::vector<LineEdge> expected;
    // Starting from 0x32 the line is already high, so the first write makes no edge and only the
    // fall remains.
    if (initial == 0x30) expected.push_back({writes[0], true});
    expected.push_back({writes[2], false});  // the gate write in between changes nothing
    EXPECT_EQ(line.edges, expected);
    // The program leaves bits 0 and 1 clear and the upper six as they were: both starts end at
    // 0x30.
    EXPECT_EQ(machine.port61(), initial & 0xFC);
  }
}

TEST(SpeakerSamples, EachSampleIsTheTimeAverageOfTheLine) {
  // Ten cycles a sample; high from cycle 0, low from 35: samples 0-2 high, 3 half, 4 low.
  const SpeakerLine line{true, {{35, false}}};
  // 50 cycles at 10,000 a second and 1,000 samples a second give five samples; sample 3 spans
  // cycles 30 to 39, high for five and low for five, which averages 0.
  const auto samples = speaker_samples(line, 50, 10 * 1000, 1000);
  const std::vector<std::int16_t> expected = {SPEAKER_LEVEL, SPEAKER_LEVEL, SPEAKER_LEVEL, 0, -SPEAKER_LEVEL};
  EXPECT_EQ(samples, expected);
  // Several edges inside one sample: 3 of 10 cycles high.
  const SpeakerLine busy{false, {{1, true}, {3, false}, {8, true}, {9, false}}};
  // High in cycles 1, 2 and 8, low in the other seven: (3 - 7) / 10 = -0.4 of the level.
  EXPECT_EQ(speaker_samples(busy, 10, 10, 1),
            std::vector<std::int16_t>{static_cast<std::int16_t>(-0.4 * SPEAKER_LEVEL)});
}

TEST(SpeakerWav, WritesMono16BitAtTheRateGiven) {
  const vexo::test::TempFolder folder("vexo-machine-wav");
  const auto file = folder / "speaker.wav";
  // The line rises after exactly one second of the two written, on a sample boundary, so 7999 is
  // fully low and 8000 fully high.
  const SpeakerLine line{false, {{TIMER_HZ, true}}};
  output::write_file(file, "test", {},
                     [&](const output::OpenFile& out) { write_speaker_wav(out, line, 2 * TIMER_HZ, TIMER_HZ, 8000); });
  // libsndfile wants the format field zero when it opens a file for reading.
  SF_INFO info{};
  SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
  ASSERT_NE(in, nullptr);
  std::vector<short> samples(info.frames);
  sf_read_short(in, samples.data(), info.frames);
  sf_close(in);
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  ASSERT_EQ(samples.size(), 16000u);
  EXPECT_EQ(samples[7999], -SPEAKER_LEVEL);
  EXPECT_EQ(samples[8000], SPEAKER_LEVEL);
}

}  // namespace
}  // namespace vexo::machine::test
