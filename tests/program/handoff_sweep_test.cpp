// An extra timer interrupt placed on each instruction of the hand-off between two blocks in
// turn: wherever it lands, the played stream stays bit for bit the play list.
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

std::vector<std::uint8_t> played_bits(const Machine& m)
{
    std::vector<std::uint8_t> bits;
    for (std::uint8_t v : sample_writes(m))
        bits.push_back((v >> 1) & 1);
    return bits;
}

// The IRQ0 deliveries that played the last sample of each play but the last.
std::vector<std::size_t> block_end_ticks(const Machine& m)
{
    std::vector<std::size_t> ends;
    std::size_t sample = 0, play = 0, play_end = 0;
    const auto& irqs = m.irq0_log();
    for (std::size_t i = 0; i < irqs.size() && play + 1 < std::size(PLAY_LIST); ++i) {
        if (!irqs[i].wrote_port61)
            continue;
        if (sample == 0)
            play_end = BLOCK_BYTES[PLAY_LIST[0]] * 8;
        if (++sample == play_end) {
            ends.push_back(i);
            play_end += BLOCK_BYTES[PLAY_LIST[++play]] * 8;
        }
    }
    return ends;
}

TEST(HandOffSweep, AnInterruptOnAnyInstructionOfTheHandOffKeepsTheStream)
{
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
        landed_between_blocks += std::count_if(m.irq0_log().begin(), m.irq0_log().end(),
                                               [](auto& d) { return d.extra && !d.wrote_port61; });
    }
    // The sweep is only worth something if interrupts hit the hand-off itself, where the
    // handler finds the block finished and plays nothing.
    EXPECT_GT(landed_between_blocks, 0);
}

}  // namespace
}  // namespace vexo::test
