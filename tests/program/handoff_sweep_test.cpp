// An extra timer interrupt placed on each instruction of the hand-off between two blocks in
// turn, and on each instruction around the first unmask: wherever it lands, the played stream
// stays bit for bit the play list.
#include <gtest/gtest.h>

#include <algorithm>

#include "program_run.hpp"

namespace vexo::test {
namespace {

// Longer than the foreground's work from the block's end to the next block's first sample.
constexpr std::uint64_t HANDOFF_INSTRUCTIONS = 30;
constexpr std::size_t HANDOFFS = 5;
// Each run places the extra interrupt at a different delay at every hand-off, so a few runs
// cover every delay at every hand-off position.
constexpr std::uint64_t RUNS = HANDOFF_INSTRUCTIONS / HANDOFFS;

std::vector<std::uint8_t> played_bits(const Machine& m) {
  std::vector<std::uint8_t> bits;
  for (std::uint8_t v : sample_writes(m)) bits.push_back((v >> 1) & 1);
  return bits;
}

// The IRQ0 deliveries that played the last sample of each play but the last.
std::vector<std::size_t> block_end_ticks(const Machine& m) {
  std::vector<std::size_t> ends;
  std::size_t sample = 0, play = 0, play_end = 0;
  const auto& irqs = m.irq0_log();
  for (std::size_t i = 0; i < irqs.size() && play + 1 < std::size(PLAY_LIST); ++i) {
    if (!irqs[i].wrote_port61) continue;
    if (sample == 0) play_end = BLOCK_BYTES[PLAY_LIST[0]] * 8;
    if (++sample == play_end) {
      ends.push_back(i);
      play_end += BLOCK_BYTES[PLAY_LIST[++play]] * 8;
    }
  }
  return ends;
}

TEST(HandOffSweep, AnInterruptOnAnyInstructionOfTheHandOffKeepsTheStream) {
  DosDisk disk;
  disk.write_both_images();
  auto config = config_for(Adapter::Cga, disk);
  config.auto_key = true;

  Machine plain(config, program_path());
  ASSERT_EQ(plain.run().outcome, machine::Outcome::Exited);
  const auto ends = block_end_ticks(plain);
  ASSERT_EQ(ends.size(), HANDOFFS);
  const auto expected = expected_samples(recording_dir());
  ASSERT_EQ(played_bits(plain), expected);

  long landed_between_blocks = 0;
  for (std::uint64_t run = 0; run < RUNS; ++run) {
    auto swept = config;
    for (std::size_t h = 0; h < HANDOFFS; ++h)
      // Each earlier extra interrupt shifts the delivery count by one.
      swept.extra_irq0.push_back({ends[h] + h, run * HANDOFFS + h});
    Machine m(swept, program_path());
    ASSERT_EQ(m.run().outcome, machine::Outcome::Exited);
    const auto extras = std::count_if(m.irq0_log().begin(), m.irq0_log().end(), [](auto& d) { return d.extra; });
    EXPECT_EQ(extras, static_cast<long>(HANDOFFS)) << "run " << run;
    EXPECT_TRUE(played_bits(m) == expected) << "run " << run << ": the stream changed";
    landed_between_blocks +=
        std::count_if(m.irq0_log().begin(), m.irq0_log().end(), [](auto& d) { return d.extra && !d.wrote_port61; });
  }
  // The sweep is only worth something if interrupts hit the hand-off itself, where the
  // handler finds the block finished and plays nothing.
  EXPECT_GT(landed_between_blocks, 0);
}

// The take-over's last step (the timer's divisor complete) and the first unmask of IRQ0 after it.
struct FirstUnmask {
  machine::Cycle timer_fast, unmasked;
};

FirstUnmask first_unmask(const Machine& m) {
  FirstUnmask at{0, 0};
  int divisor_bytes = 0;
  for (const auto& a : m.port_log()) {
    if (a.direction != machine::Direction::Out) continue;
    if (a.port == 0x40 && ++divisor_bytes == 2) at.timer_fast = a.cycle;
    if (a.port == 0x21 && (a.value & 0x01) == 0 && divisor_bytes >= 2) return {at.timer_fast, a.cycle};
  }
  ADD_FAILURE() << "IRQ0 never unmasked after the timer's speed-up";
  return at;
}

// IRQ0 stays masked until the first block is loaded: an extra tick anywhere from the timer's
// speed-up to well into the first spin is taken only once the block is in place, so the
// player's first tick plays the block's first sample and the stream goes on unchanged. A tick
// that came earlier would play a sample from stale registers, one too many, or play nothing.
TEST(FirstBlock, AnInterruptAnywhereAroundTheFirstUnmaskPlaysTheFirstSampleFirst) {
  // Past the unmask: the STI, the spin, and the whole first block load if it came after.
  constexpr std::uint64_t AFTER_UNMASK = 40;

  DosDisk disk;
  disk.write_both_images();
  const auto config = config_for(Adapter::Cga, disk);
  Machine plain(config, program_path());
  ASSERT_EQ(plain.run_until(plain.cycle_at_seconds(2.0)).outcome, machine::Outcome::TimeReached);
  const FirstUnmask at = first_unmask(plain);
  ASSERT_GT(at.unmasked, at.timer_fast);
  const auto expected = expected_samples(recording_dir());
  const auto tick_cycles = TIMER_DIVISOR * config.cycles_per_clock;
  // A sample too many shows only where the level first changes: the stream is checked past it.
  const auto first_change = std::find(expected.begin(), expected.end(), !expected.front());
  ASSERT_NE(first_change, expected.end());
  const auto ticks_checked = static_cast<std::uint64_t>(first_change - expected.begin()) + 64;

  for (machine::Cycle extra = at.timer_fast + 1; extra <= at.unmasked + AFTER_UNMASK; ++extra) {
    SCOPED_TRACE(testing::Message() << "extra IRQ0 raised "
                                    << (extra < at.unmasked ? at.unmasked - extra : extra - at.unmasked) << " cycles "
                                    << (extra < at.unmasked ? "before" : "after") << " the unmask");
    auto swept = config;
    swept.extra_irq0_at = {extra};
    Machine m(swept, program_path());
    ASSERT_EQ(m.run_until(at.unmasked + ticks_checked * tick_cycles).outcome, machine::Outcome::TimeReached);

    const auto& irqs = m.irq0_log();
    const auto first_player_tick =
        std::find_if(irqs.begin(), irqs.end(), [&](auto& d) { return d.cycle > at.timer_fast; });
    ASSERT_NE(first_player_tick, irqs.end());
    EXPECT_TRUE(first_player_tick->extra) << "the extra interrupt was not the player's first tick";
    EXPECT_TRUE(first_player_tick->wrote_port61) << "a tick came before the first block was loaded";
    const auto played = played_bits(m);
    ASSERT_GE(played.size(), ticks_checked);
    EXPECT_TRUE(std::equal(played.begin(), played.end(), expected.begin())) << "the stream's start changed";
  }
}

}  // namespace
}  // namespace vexo::test
