// DOS's time of day across a full run: the BIOS tick count at 0040:006Ch does not count while
// the player holds the timer, so the program moves it on by that time afterwards, past
// midnight as the BIOS does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "program_run.hpp"

namespace vexo::test {
namespace {

using machine::Direction;

constexpr std::uint32_t TICKS_PER_DAY = 0x1800B0;
constexpr std::uint64_t BIOS_TICK_CLOCKS = 65'536;
// The BIOS ticks the held time makes: the played samples, one fast tick each, rounded once.
const std::uint32_t HELD_TICKS =
    static_cast<std::uint32_t>(std::llround(double(PLAYED_SAMPLES) * double(TIMER_DIVISOR) / double(BIOS_TICK_CLOCKS)));

std::uint32_t day_ticks(const Machine& m) {
  return std::uint32_t(m.read_word(0x40, 0x6E)) << 16 | m.read_word(0x40, 0x6C);
}
std::uint8_t day_rollover(const Machine& m) { return m.read_byte(0x40, 0x70); }

// From masking IRQ0 at the take-over to unmasking it at the release: the BIOS handler cannot run.
struct HeldWindow {
  machine::Cycle from, to;
};

std::optional<HeldWindow> held_window(const Machine& m) {
  std::vector<machine::Cycle> mask_writes;
  for (const auto& a : m.port_log())
    if (a.port == 0x21 && a.direction == Direction::Out) mask_writes.push_back(a.cycle);
  if (mask_writes.size() < 2) return std::nullopt;
  return HeldWindow{mask_writes.front(), mask_writes.back()};
}

// IRQ0s the BIOS handler took, each a tick of its count.
std::uint32_t bios_ticks_outside(const Machine& m, const HeldWindow& held) {
  return static_cast<std::uint32_t>(std::count_if(m.irq0_log().begin(), m.irq0_log().end(),
                                                  [&](auto& d) { return d.cycle < held.from || d.cycle > held.to; }));
}

machine::Config clock_config(const DosDisk& disk, std::uint32_t start) {
  auto config = config_for(Adapter::Cga, disk);
  config.auto_key = true;
  config.time_of_day_ticks = start;
  return config;
}

// A start time from which the program's catch-up lands exactly on midnight.
std::uint32_t start_landing_on_midnight(const DosDisk& disk) {
  Machine m(clock_config(disk, 0), program_path());
  m.run_until(m.cycle_at_seconds(2.0));
  const auto held = held_window(m);
  EXPECT_TRUE(held) << "the timer was not taken within 2 s";
  const auto before = static_cast<std::uint32_t>(
      std::count_if(m.irq0_log().begin(), m.irq0_log().end(), [&](auto& d) { return held && d.cycle < held->from; }));
  return TICKS_PER_DAY - HELD_TICKS - before;
}

struct ClockCase {
  const char* name;
  std::optional<std::uint32_t> start;  // none: the catch-up ends exactly at midnight
  friend void PrintTo(const ClockCase& c, std::ostream* out) { *out << c.name; }
};

class TimeOfDay : public testing::TestWithParam<ClockCase> {};

TEST_P(TimeOfDay, GoesOnByTheTimeTheTimerWasHeld) {
  DosDisk disk;
  disk.write_both_images();
  const std::uint32_t start = GetParam().start.value_or(start_landing_on_midnight(disk));
  Machine m(clock_config(disk, start), program_path());
  const auto result = m.run();
  ASSERT_EQ(result.outcome, machine::Outcome::Exited) << result.message;
  const auto held = held_window(m);
  ASSERT_TRUE(held);

  // The count the BIOS kept outside the held time, and the held time as the program counts it.
  const std::uint64_t unwrapped = std::uint64_t{start} + bios_ticks_outside(m, *held) + HELD_TICKS;
  const bool midnight = unwrapped >= TICKS_PER_DAY;
  EXPECT_EQ(day_ticks(m), unwrapped % TICKS_PER_DAY) << "started at " << start;
  EXPECT_EQ(day_rollover(m), midnight ? 1 : 0) << "the midnight flag";

  // Against the time passed since power-on, when the count was `start`: the count lags by the
  // part of a tick that had passed at the take-over and the part passed since its last tick,
  // less than a tick each, give or take the half tick of rounding.
  const double passed = double(m.now()) / double(m.config().cycles_per_clock * BIOS_TICK_CLOCKS);
  const auto counted = static_cast<double>(std::uint64_t{day_ticks(m)} + (midnight ? TICKS_PER_DAY : 0) - start);
  EXPECT_NEAR(passed - counted, 1.0, 1.5) << counted << " ticks counted in " << passed << " ticks' time";
}

INSTANTIATE_TEST_SUITE_P(Runs, TimeOfDay,
                         testing::Values(ClockCase{"InTheMorning", 0x0A'0000},
                                         ClockCase{"StartedAMinuteBeforeMidnight", TICKS_PER_DAY - 1'092},
                                         ClockCase{"CatchingUpExactlyToMidnight", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexo::test
