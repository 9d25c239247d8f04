// The emulated keyboard and BIOS timer: keys typed before and during a run, waits that never end.
#include "fixture.hpp"

namespace vexo::machine::test {
namespace {

// Offsets in the PSP segment of the keys program. The first two are single bytes patched before
// the run; the others are results read afterwards, with KEYS the start of an array of words.
constexpr std::uint16_t WANTED = 0x104, MASK_TICKS = 0x105, STATUS_ZF = 0x106, STATUS_AX = 0x108, KEYS = 0x10A;

// With no read of port 60h the result is the largest Cycle, which fails any upper bound it is
// compared with.
Cycle first_keyboard_read(const Machine& machine) {
  for (const PortAccess& a : machine.port_log())
    if (a.port == 0x60 && a.direction == Direction::In) return a.cycle;
  return ~Cycle{0};
}

TEST(Keyboard, AKeyTypedBeforeStartIsInTheBufferAlready) {
  Config config;
  config.keys = {{0, 0x1C0D}};
  Machine machine(config, Program("keys").bytes);
  ASSERT_EQ(machine.run().outcome, Outcome::Exited);
  EXPECT_EQ(machine.exit_code(), 1);
  // The BIOS status call clears ZF when a key is waiting, so 0 here means the key was seen.
  EXPECT_EQ(machine.read_byte(config.psp_segment, STATUS_ZF), 0) << "status reports the key";
  EXPECT_EQ(psp_word(machine, STATUS_AX), 0x1C0D);
  EXPECT_EQ(psp_word(machine, KEYS), 0x1C0D);
  EXPECT_LT(machine.now(), 1000u);
}

TEST(Keyboard, LaterKeysArriveThroughIrq1InOrderAndTheWaitLetsTimePass) {
  Config config;
  // Times are in timer clocks. Each key word has the scan code in its high byte and the ASCII code
  // in its low byte, so 1E61h is "a".
  config.keys = {{TIMER_HZ / 2, 0x1E61}, {TIMER_HZ / 2 + 10, 0x3062}};
  Machine machine(config, Program("keys").patch8(WANTED, 2).bytes);
  ASSERT_EQ(machine.run().outcome, Outcome::Exited);
  EXPECT_EQ(machine.read_byte(config.psp_segment, STATUS_ZF), 1) << "nothing typed yet at the status call";
  EXPECT_EQ(psp_word(machine, KEYS), 0x1E61);
  EXPECT_EQ(psp_word(machine, KEYS + 2), 0x3062);
  EXPECT_GE(first_keyboard_read(machine), machine.cycle_at_clock(TIMER_HZ / 2));
  EXPECT_LT(machine.now(), machine.cycle_at_clock(TIMER_HZ / 2 + 1000));
}

TEST(Keyboard, WaitingWithNoKeyToComeEndsTheRun) {
  Machine machine(Config{}, Program("keys").bytes);
  // With no keys configured and auto_key left alone, nothing can end the wait, so the machine
  // stops with its own outcome and there is no exit code.
  EXPECT_EQ(machine.run().outcome, Outcome::KeyNeverComes);
  EXPECT_FALSE(machine.exit_code());
}

TEST(Keyboard, AutoKeyArrivesShortlyAfterTheProgramStartsWaiting) {
  Config config;
  config.auto_key = true;
  Machine machine(config, Program("keys").bytes);
  ASSERT_EQ(machine.run().outcome, Outcome::Exited);
  EXPECT_EQ(psp_word(machine, KEYS), KEY_SPACE);
  // The delay cannot begin before cycle 0, so the whole delay is a lower bound for the end of the
  // run.
  EXPECT_GE(machine.now(), machine.cycle_at_clock(config.auto_key_delay_clocks));
}

TEST(Keyboard, AKeyTypedWhileIrq1IsMaskedWaitsForTheUnmask) {
  Config config;
  config.keys = {{TIMER_HZ / 20, 0x1C0D}};  // inside the 4 masked ticks (about 0.22 s)
  Machine machine(config, Program("keys").patch8(MASK_TICKS, 4).bytes);
  ASSERT_EQ(machine.run().outcome, Outcome::Exited);
  Cycle unmasked = 0;
  for (const PortAccess& a : machine.port_log())
    if (a.port == 0x21 && a.direction == Direction::Out && !(a.value & 0x02)) unmasked = a.cycle;
  // This shows that the key was typed while IRQ1 was still masked; otherwise the order checked
  // below would prove nothing.
  ASSERT_GT(unmasked, machine.cycle_at_clock(TIMER_HZ / 20));
  EXPECT_GT(first_keyboard_read(machine), unmasked);
  EXPECT_LT(first_keyboard_read(machine), mark(machine, 2));
  EXPECT_EQ(psp_word(machine, KEYS), 0x1C0D);
}

TEST(BiosTimer, CountsTicksAtThePowerOnRateAndTurnsTheMotorsOff) {
  Machine machine(Config{}, Program("bios_tick").bytes);
  // The program leaves the power-on divisor of 65536 in place, so at 2 cycles a clock a tick comes
  // every 131072 cycles. The extra 100 cycles below let the tick's handler finish before memory is
  // read.
  const Cycle period = 65536 * machine.config().cycles_per_clock;
  // Just after the second tick: the motor timeout has run down from 3 to 1.
  machine.run_until(2 * period + 100);
  EXPECT_EQ(machine.read_byte(0x40, 0x40), 1);
  EXPECT_EQ(machine.read_byte(0x40, 0x3F), 0x83);
  machine.run_until(3 * period + 100);
  EXPECT_EQ(machine.read_byte(0x40, 0x40), 0);
  // The timeout reaching 0 clears the low four bits: 83h becomes 80h.
  EXPECT_EQ(machine.read_byte(0x40, 0x3F), 0x80) << "motor bits 0-3 cleared, the rest kept";
  ASSERT_EQ(machine.run().outcome, Outcome::Exited);
  EXPECT_EQ(machine.read_word(0x40, 0x6C), 5);
  const auto cycles = irq0_cycles(machine);
  ASSERT_EQ(cycles.size(), 5u);
  // Ticks are counted from cycle 0 because the timer is already running at power-on.
  for (std::size_t i = 0; i < cycles.size(); ++i) EXPECT_EQ(cycles[i], (i + 1) * period);
  for (const Irq0Delivery& d : machine.irq0_log()) EXPECT_TRUE(d.returned);
}

}  // namespace
}  // namespace vexo::machine::test
