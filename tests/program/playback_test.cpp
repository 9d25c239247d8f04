// Full runs of vexo.exe: the sound played tick by tick, the timer taken and given back, the
// banner at the end. Runs are shared between tests of this process; each takes seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "program_run.hpp"

namespace vexo::test {
namespace {

using machine::Direction;
using machine::PortAccess;

constexpr std::uint8_t PORT61_AT_START = 0xAF;  // bits 0 and 1 set as well as others
constexpr std::uint8_t SPEAKER_BASE = PORT61_AT_START & 0xFC;

machine::Config playback_config(const DosDisk& disk) {
  auto config = config_for(Adapter::Cga, disk);
  config.port61_initial = PORT61_AT_START;
  config.auto_key = true;
  return config;
}

// One full run with the given changes to the standard configuration.
struct PlaybackRun {
  DosDisk disk;
  std::unique_ptr<Machine> machine;
  machine::RunResult result;

  template <typename Adjust>
  PlaybackRun(Adjust adjust, const std::filesystem::path& program = program_path()) {
    disk.write_both_images();
    auto config = playback_config(disk);
    adjust(config);
    machine = std::make_unique<Machine>(config, program);
    result = machine->run();
  }
};

const PlaybackRun& standard_run() {
  static PlaybackRun run([](machine::Config&) {});
  return run;
}

std::vector<std::uint8_t> bits_of(const std::vector<std::uint8_t>& writes) {
  std::vector<std::uint8_t> bits(writes.size());
  std::transform(writes.begin(), writes.end(), bits.begin(), [](std::uint8_t v) { return (v >> 1) & 1; });
  return bits;
}

// Where two sample streams first differ, for a readable failure.
std::string first_difference(const std::vector<std::uint8_t>& played, const std::vector<std::uint8_t>& expected) {
  const auto n = std::min(played.size(), expected.size());
  const auto at = std::mismatch(played.begin(), played.begin() + n, expected.begin()).first - played.begin();
  return "played " + std::to_string(played.size()) + " samples, expected " + std::to_string(expected.size()) +
         "; first difference at sample " + std::to_string(at);
}

void expect_stream(const Machine& m, const std::filesystem::path& blocks) {
  const auto played = bits_of(sample_writes(m));
  const auto expected = expected_samples(blocks);
  EXPECT_TRUE(played == expected) << first_difference(played, expected);
}

TEST(Playback, PlaysThePlayListBitForBitOneSamplePerTick) {
  const auto& run = standard_run();
  ASSERT_EQ(run.result.outcome, machine::Outcome::Exited) << run.result.message;
  expect_stream(*run.machine, recording_dir());

  // Every tick from the first sample to the last wrote one, at divisor 96.
  const auto& irqs = run.machine->irq0_log();
  const auto first = std::find_if(irqs.begin(), irqs.end(), [](auto& d) { return d.wrote_port61; });
  const auto last = std::find_if(irqs.rbegin(), irqs.rend(), [](auto& d) { return d.wrote_port61; }).base() - 1;
  ASSERT_NE(first, irqs.end());
  EXPECT_EQ(static_cast<std::size_t>(last - first + 1), PLAYED_SAMPLES) << "ticks that played nothing between samples";
  const auto tick_cycles = TIMER_DIVISOR * run.machine->config().cycles_per_clock;
  EXPECT_NEAR(static_cast<double>(last->cycle - first->cycle), static_cast<double>((PLAYED_SAMPLES - 1) * tick_cycles),
              4.0);
}

TEST(Playback, EveryWriteKeepsBitsTwoToSevenAndLeavesTheGateOff) {
  const auto writes = sample_writes(*standard_run().machine);
  ASSERT_FALSE(writes.empty());
  for (std::size_t i = 0; i < writes.size(); ++i)
    ASSERT_EQ(writes[i] & ~0x02, SPEAKER_BASE) << "write " << i << " = " << int(writes[i]);
}

// The accesses of the take-over and the release, the sample writes and EOIs left out.
std::vector<PortAccess> timer_accesses(const Machine& m) {
  std::vector<PortAccess> accesses;
  bool speaker_silenced = false;
  for (const auto& a : m.port_log()) {
    const bool take_over_speaker = a.port == 0x61 && !speaker_silenced;
    if (a.port == 0x21 || a.port == 0x40 || a.port == 0x43 || take_over_speaker) accesses.push_back(a);
    speaker_silenced |= take_over_speaker && a.direction == Direction::Out;
  }
  return accesses;
}

struct Access {
  std::uint16_t port;
  Direction direction;
  int value;  // -1: any value read
};

TEST(Playback, TakesTheTimerAndGivesItBackInOrder) {
  const auto& run = standard_run();
  const Machine& m = *run.machine;
  const auto accesses = timer_accesses(m);
  ASSERT_GE(accesses.size(), 3u);
  const int mask = accesses[2].value;  // as the program found it
  EXPECT_EQ(mask & 0x03, 0) << "the BIOS leaves IRQ0 and IRQ1 open";
  const std::vector<Access> expected = {
      {0x61, Direction::In, PORT61_AT_START},
      {0x61, Direction::Out, SPEAKER_BASE},
      {0x21, Direction::In, -1},
      {0x21, Direction::Out, mask | 0x03},
      {0x43, Direction::Out, 0x36},
      {0x40, Direction::Out, 0x60},
      {0x40, Direction::Out, 0x00},
      {0x21, Direction::In, -1},
      {0x21, Direction::Out, mask | 0x02},
      {0x21, Direction::In, -1},
      {0x21, Direction::Out, mask | 0x03},
      {0x43, Direction::Out, 0x36},
      {0x40, Direction::Out, 0x00},
      {0x40, Direction::Out, 0x00},
      {0x21, Direction::In, -1},
      {0x21, Direction::Out, mask & ~0x03},
  };
  ASSERT_EQ(accesses.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "access " << i << " port " << std::hex << expected[i].port);
    EXPECT_EQ(accesses[i].port, expected[i].port);
    EXPECT_EQ(accesses[i].direction, expected[i].direction);
    if (expected[i].value >= 0) {
      EXPECT_EQ(accesses[i].value, expected[i].value);
    }
  }
  // Afterwards: the standard rate, IRQ0 and IRQ1 open.
  EXPECT_EQ(m.pit_divisor(), 65'536u);
  EXPECT_EQ(m.pic_mask() & 0x03, 0);
}

// A second run with the same inputs: the same log, byte for byte; and, at the instants of the
// first run's port accesses, the vector and the BIOS tick count as the hand-over requires.
TEST(Playback, ASecondRunIsTheSameAndTheVectorChangesHandsBetweenThePortSteps) {
  const Machine& first = *standard_run().machine;
  const auto accesses = timer_accesses(first);
  ASSERT_EQ(accesses.size(), 16u);
  const auto& irqs = first.irq0_log();
  const auto first_sample = std::find_if(irqs.begin(), irqs.end(), [](auto& d) { return d.wrote_port61; })->cycle;
  const auto last_sample = std::find_if(irqs.rbegin(), irqs.rend(), [](auto& d) { return d.wrote_port61; })->cycle;

  struct Seen {
    std::uint32_t vector;
    std::uint32_t ticks;
  };
  std::map<std::string, Seen> seen;
  const auto look = [&](const char* name, machine::Cycle at, Machine& m) {
    m.at(at, [&seen, name](Machine& m) {
      seen[name] = {std::uint32_t(m.read_word(0, 0x22)) << 16 | m.read_word(0, 0x20),
                    std::uint32_t(m.read_word(0x40, 0x6E)) << 16 | m.read_word(0x40, 0x6C)};
    });
  };
  DosDisk disk;
  disk.write_both_images();
  Machine second(playback_config(disk), program_path());
  look("masked", accesses[3].cycle, second);
  look("timer fast", accesses[4].cycle, second);
  look("first sample", first_sample, second);
  look("last sample", last_sample, second);
  look("timer slow", accesses[13].cycle, second);
  look("unmasked", accesses[15].cycle, second);
  ASSERT_EQ(second.run().outcome, machine::Outcome::Exited);

  EXPECT_TRUE(second.port_log() == first.port_log()) << "the port logs of two equal runs differ";
  EXPECT_EQ(second.console(), first.console());
  ASSERT_EQ(seen.size(), 6u);

  const std::uint32_t bios_vector = seen["masked"].vector;
  const std::uint32_t player_vector = seen["timer fast"].vector;
  EXPECT_NE(player_vector, bios_vector) << "vector 08h set between masking and reprogramming the timer";
  EXPECT_EQ(seen["first sample"].vector, player_vector);
  EXPECT_EQ(seen["timer slow"].vector, player_vector) << "vector 08h restored only after the timer is slow again";
  EXPECT_EQ(seen["unmasked"].vector, bios_vector) << "vector 08h restored before IRQ0 is unmasked";
  EXPECT_EQ(std::uint32_t(second.read_word(0, 0x22)) << 16 | second.read_word(0, 0x20), bios_vector);
  EXPECT_EQ(seen["last sample"].ticks, seen["first sample"].ticks) << "the BIOS timer handler ran during playback";
}

TEST(Playback, KeysTypedDuringPlaybackNeitherStopItNorReachTheProgram) {
  const PlaybackRun run([](machine::Config& c) {
    c.auto_key = false;
    c.keys = {key_at_seconds(5.0, 0x011B), key_at_seconds(100.0, 0x2E03), key_at_seconds(200.0, 0x1C0D)};
  });
  // The keys reach the BIOS after the release and are flushed: the wait goes on.
  EXPECT_EQ(run.result.outcome, machine::Outcome::KeyNeverComes) << run.result.message;
  EXPECT_EQ(sample_writes(*run.machine).size(), PLAYED_SAMPLES);
  EXPECT_EQ(run.machine->console(), expected_banner());
}

TEST(Playback, BlocksOfConstantBytesHoldTheLineReleasedOrDriven) {
  const PlaybackRun run([](machine::Config&) {}, levels_program_path());
  ASSERT_EQ(run.result.outcome, machine::Outcome::Exited) << run.result.message;
  expect_stream(*run.machine, VEXO_LEVELS_DIR);
  // One level per play: the line changes only where a block of the other level begins.
  const auto& edges = run.machine->speaker_line().edges;
  EXPECT_LE(edges.size(), 8u) << "the speaker line toggled inside a block of constant bytes";
}

// The take-over waits while a diskette motor runs: the BIOS, still ticking at its own rate,
// turns the motor off in its own time; with no motor running it goes straight on.
TEST(Playback, ARunningDisketteMotorDelaysTheTakeOverUntilTheBiosStopsIt) {
  struct Case {
    std::uint8_t motors, ticks;
  };
  for (const Case c : {Case{0x00, 0}, Case{0x01, 36}, Case{0x0C, 5}}) {
    SCOPED_TRACE(testing::Message() << "motors " << int(c.motors) << ", " << int(c.ticks) << " ticks");
    DosDisk disk;
    disk.write_both_images();
    auto config = playback_config(disk);
    config.diskette_motors = c.motors;
    config.diskette_motor_ticks = c.ticks;
    Machine m(config, program_path());
    ASSERT_EQ(m.run_until(m.cycle_at_seconds(3.0)).outcome, machine::Outcome::TimeReached);
    const auto& log = m.port_log();
    const auto masking =
        std::find_if(log.begin(), log.end(), [](auto& a) { return a.port == 0x21 && a.direction == Direction::Out; });
    ASSERT_NE(masking, log.end()) << "the timer was never taken";
    // The BIOS clears the bits on its tick number `ticks`, 65,536 clocks apart.
    const auto motors_off = m.cycle_at_clock(std::uint64_t{c.ticks} * 65'536);
    EXPECT_GE(masking->cycle, motors_off);
    EXPECT_LT(masking->cycle, motors_off + m.cycle_at_seconds(0.05)) << "the take-over went on late";
    EXPECT_EQ(m.read_byte(0x40, 0x3F) & 0x0F, 0);
  }
}

}  // namespace
}  // namespace vexo::test
