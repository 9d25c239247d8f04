// The emulated timer and interrupt controller: IRQ0 rates, when interrupts are taken, and determinism.
#include "fixture.hpp"

namespace vexo::machine::test {
namespace {

// Runs small guest programs on an emulated machine and checks, to the exact cycle, when the
// timer's interrupts reach them. Tests mostly build a Machine from a Config and a program image,
// run it to a cycle or to its exit, then compare its port log with its IRQ0 log. Cycles of known
// OUT instructions serve as reference points, and counters kept in guest memory confirm that the
// handlers really ran. Later tests cover protected mode, callbacks and repeatability.
constexpr std::uint16_t DIVISOR_WORD = 0x104;
constexpr std::uint16_t COUNT_WORD = 0x106;

struct RateCase {
  std::uint16_t divisor_written;
  std::uint64_t period_clocks;
  std::uint64_t cycles_per_clock;
  friend void PrintTo(const RateCase& c, std::ostream* out) {
    *out << "divisor " << c.divisor_written << " at " << c.cycles_per_clock << " cycles a clock";
  }
};

class TimerRate : public ::testing::TestWithParam<RateCase> {};

// With divisor 96 at 2 cycles a clock the period is 192 cycles, so the run lasts 3840.
TEST_P(TimerRate, Irq0ComesOncePerPeriodFromTheCountWrite) {
  const RateCase c = GetParam();
  Config config;
  config.cycles_per_clock = c.cycles_per_clock;
  Machine machine(config, Program("timer").patch16(DIVISOR_WORD, c.divisor_written).bytes);
  const Cycle period = c.period_clocks * c.cycles_per_clock;
  ASSERT_EQ(machine.run_until(20 * period).outcome, Outcome::TimeReached);

  // The count is complete with the high byte: the last OUT to 40h.
  Cycle count_written = 0;
  for (const PortAccess& a : machine.port_log())
    if (a.port == 0x40) count_written = a.cycle;
  const auto cycles = irq0_cycles(machine);
  // The count is written some cycles into the run, so the twentieth tick can fall past its end;
  // only 19 are certain.
  ASSERT_GE(cycles.size(), 19u);
  EXPECT_EQ(cycles.front(), count_written + period);
  for (std::size_t i = 1; i < cycles.size(); ++i) EXPECT_EQ(cycles[i] - cycles[i - 1], period) << "tick " << i;
  // A written divisor of 0 must read back as 65536, the longest period.
  EXPECT_EQ(machine.pit_divisor(), c.period_clocks);
  // The program's own handler, installed through DOS, ran for every one of them.
  EXPECT_EQ(psp_word(machine, COUNT_WORD), cycles.size());
}

INSTANTIATE_TEST_SUITE_P(Divisors, TimerRate,
                         ::testing::Values(RateCase{96, 96, 2}, RateCase{96, 96, 1}, RateCase{0, 65536, 2},
                                           RateCase{1000, 1000, 3}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                           // The rate is part of the name because divisor 96 appears twice and
                           // gtest needs unique names.
                           return "divisor_" + std::to_string(info.param.divisor_written) + "_at_" +
                                  std::to_string(info.param.cycles_per_clock) + "_cycles";
                         });

class InterruptRules : public ::testing::Test {
 protected:
  // Each test gets a fresh machine that has already run to its exit, so the bodies only read logs.
  // A failed assertion here skips the body.
  void SetUp() override {
    ASSERT_EQ(machine.run().outcome, Outcome::Exited);
    for (const PortAccess& a : machine.port_log()) {
      // Bit 0 of port 21h masks IRQ0. If a value is written more than once, the last write counts.
      if (a.port == 0x21 && a.direction == Direction::Out && a.value == 0x01) masked_at = a.cycle;
      if (a.port == 0x21 && a.direction == Direction::Out && a.value == 0x00) unmasked_at = a.cycle;
    }
  }
  Machine machine{Config{}, Program("irq_rules").bytes};
  Cycle masked_at = 0, unmasked_at = 0;
};

TEST_F(InterruptRules, NothingIsTakenWhileIfIsClearAndTheLatchedRequestFollowsTheInstructionAfterSti) {
  const Cycle before = mark(machine, 1), after = mark(machine, 2);
  ASSERT_GT(after - before, 3 * 96 * 2u);  // several periods with IF clear
  // The upper bound is exclusive: the interrupt expected at after + 3 must not be counted here.
  EXPECT_EQ(irq0_between(machine, before, after + 3), 0u);
  // mark's OUT, then STI, then the one NOP STI lets through.
  EXPECT_EQ(irq0_between(machine, after + 2, after + 4), 1u);
  const auto cycles = irq0_cycles(machine);
  EXPECT_NE(std::find(cycles.begin(), cycles.end(), after + 3), cycles.end());
}

TEST_F(InterruptRules, AMaskedLineWaitsAndOneLatchedEdgeIsTakenRightAfterTheUnmask) {
  ASSERT_GT(unmasked_at - masked_at, 3 * 96 * 2u);
  // The unmasking OUT runs at unmasked_at, so the next cycle is the earliest the request can be
  // taken.
  EXPECT_EQ(irq0_between(machine, masked_at + 1, unmasked_at + 1), 0u);
  const auto cycles = irq0_cycles(machine);
  const auto taken = std::find(cycles.begin(), cycles.end(), unmasked_at + 1);
  ASSERT_NE(taken, cycles.end());
  ASSERT_NE(taken + 1, cycles.end());
  // If missed edges were queued, the next would be taken as soon as the handler returned, not at a
  // later timer edge.
  EXPECT_GT(*(taken + 1) - *taken, 20u) << "several edges while masked are one request";
}

TEST_F(InterruptRules, AnUnacknowledgedIrq0BlocksEveryLaterOne) {
  const Cycle from = mark(machine, 5), to = mark(machine, 6);
  ASSERT_GT(to - from, 10 * 96 * 2u);
  // The one delivery leaves its in-service bit set, which holds back the ten or so periods that
  // follow.
  EXPECT_EQ(irq0_between(machine, from, to), 1u);
  EXPECT_EQ(machine.pic_in_service() & 0x01, 0x01);
  EXPECT_EQ(machine.pic_requests() & 0x01, 0x01) << "later edges stay latched";
  // This program keeps its interrupt count at 0x104, not at COUNT_WORD.
  EXPECT_EQ(psp_word(machine, 0x104), machine.irq0_log().size());
}

TEST(Irq0Log, CountsHandlerInstructionsThroughIretAndPlacesExtraInterrupts) {
  Config config;
  // Each pair is a log index and a delay in cycles after that handler returns. The index counts
  // extras too: {9, 3} follows log[9] although log[6] is itself an extra.
  config.extra_irq0 = {{5, 0}, {9, 3}};
  Machine machine(config, Program("timer").bytes);
  machine.run_until(40 * 96 * 2);
  const auto& log = machine.irq0_log();
  ASSERT_GT(log.size(), 14u);
  // incw, cmpb, je, push, mov, out, pop, iret
  for (std::size_t i = 0; i + 1 < log.size(); ++i) {
    EXPECT_EQ(log[i].handler_instructions, 8u) << i;
    EXPECT_TRUE(log[i].returned);
    EXPECT_FALSE(log[i].wrote_port61);
  }
  // An instruction takes one cycle, so this is the first cycle after the IRET.
  auto returned_at = [&](std::size_t i) { return log[i].cycle + log[i].handler_instructions; };
  EXPECT_TRUE(log[6].extra);
  EXPECT_EQ(log[6].cycle, returned_at(5));
  EXPECT_TRUE(log[10].extra);
  EXPECT_EQ(log[10].cycle, returned_at(9) + 3);
  EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const Irq0Delivery& d) { return d.extra; }), 2);
  // log[6] is the extra, so from log[4] to log[7] there are two timer periods, 384 cycles.
  EXPECT_EQ(log[7].cycle - log[4].cycle, 2 * 96 * 2u) << "the timer's own ticks are not moved";
}

// A guest in protected mode with its own GDT and IDT: a #GP comes through the IDT with its
// error code and the faulting instruction's address, an INT n and the timer's IRQ0 through their
// gates, a far call through a 286 call gate; back in real mode it exits with 0 when all of that
// held (else the number of the check that failed).
TEST(ProtectedMode, ExceptionsAndInterruptsGoThroughTheIdt) {
  Machine machine(Config{}, Program("protected").bytes);
  const RunResult result = machine.run();
  ASSERT_EQ(result.outcome, Outcome::Exited) << result.message;
  EXPECT_EQ(machine.exit_code(), 0);
  EXPECT_EQ(machine.irq0_count(), 1u);
}

TEST(Callbacks, RunBetweenInstructionsAtTheirCycleAndSeeTheStateThen) {
  Machine machine(Config{}, Program("timer").bytes);
  std::vector<std::pair<Cycle, std::size_t>> seen;
  // The neighbouring cycles 1000 and 1001 would expose a callback that runs one instruction early
  // or late. The counts expected below use a strict comparison: an interrupt taken at the
  // callback's own cycle is not yet in the log.
  for (const Cycle at : {Cycle{5}, Cycle{1000}, Cycle{1001}})
    machine.at(at, [&seen](Machine& m) { seen.emplace_back(m.now(), m.irq0_log().size()); });
  ASSERT_EQ(machine.run_until(3000).outcome, Outcome::TimeReached);
  const auto cycles = irq0_cycles(machine);
  const std::vector<std::pair<Cycle, std::size_t>> expected = {
      {5, 0},
      {1000, std::size_t(std::count_if(cycles.begin(), cycles.end(), [](Cycle c) { return c < 1000; }))},
      {1001, std::size_t(std::count_if(cycles.begin(), cycles.end(), [](Cycle c) { return c < 1001; }))}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(machine.now(), 3000u);
}

// Equality is defaulted, so a field added here is compared by the determinism tests as well.
struct Observation {
  std::vector<PortAccess> ports;
  std::vector<Cycle> irq0;
  std::vector<LineEdge> speaker;
  Cycle end;
  std::uint64_t instructions;
  Outcome outcome;
  friend bool operator==(const Observation&, const Observation&) = default;
};

Observation observe(const std::string& program, bool skip_idle_loops) {
  Config config;
  config.skip_idle_loops = skip_idle_loops;
  config.keys = {{TIMER_HZ / 20}, {TIMER_HZ / 3, 0x1C0D}};
  Program p(program);
  if (program == "keys") p.patch8(0x104, 2).patch8(0x105, 4);
  Machine machine(config, p.bytes);
  // The run must finish before the logs are read. The outcome is kept in a local because it is the
  // last field, and a braced list is evaluated from left to right.
  const Outcome outcome = machine.run_until(2 * TIMER_HZ * 2).outcome;
  return {machine.port_log(), irq0_cycles(machine),   machine.speaker_line().edges,
          machine.now(),      machine.instructions(), outcome};
}

class Determinism : public ::testing::TestWithParam<const char*> {};

TEST_P(Determinism, RunsRepeatAndSkippingIdleLoopsChangesNothingObserved) {
  const Observation first = observe(GetParam(), true);
  // Without this, runs that logged no port access could compare equal and prove little.
  EXPECT_FALSE(first.ports.empty());
  EXPECT_EQ(observe(GetParam(), true), first);
  // Skipping idle loops may save host work only: cycles, instruction count and logs must all match
  // a run that executes them.
  EXPECT_EQ(observe(GetParam(), false), first);
}

INSTANTIATE_TEST_SUITE_P(Programs, Determinism, ::testing::Values("timer", "irq_rules", "keys", "bios_tick"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace vexo::machine::test
