// The port log written as the run goes: its lines as printf would format them, the writer's
// failures, the logs counted instead of kept, and a guest that does nothing but write a port.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "fixture.hpp"
#include "support/command_run.hpp"
#include "support/shell_quoted.hpp"
#include "support/temp_folder.hpp"
#include "vexo/machine/port_log.hpp"

namespace vexo::machine::test {
namespace {

// The line as the log has always been formatted.
std::string printf_line(const PortAccess& a, std::uint64_t cycles_per_second) {
  char line[160];
  std::snprintf(line, sizeof line, "%14llu %12.6f %s %03Xh%s %0*X\n", static_cast<unsigned long long>(a.cycle),
                double(a.cycle) / double(cycles_per_second), a.direction == Direction::In ? "in " : "out", a.port,
                a.size == 2 ? " (word)" : "", a.size == 2 ? 4 : 2, a.value);
  return line;
}

constexpr std::uint64_t CYCLES_PER_SECOND = 2 * TIMER_HZ;

TEST(PortLogLine, IsWhatPrintfMakesOfIt) {
  struct Case {
    PortAccess access;
    std::uint64_t cycles_per_second;
  };
  const Case cases[] = {
      {{0, 0x61, 1, Direction::Out, 0x30}, CYCLES_PER_SECOND},
      {{49676, 0x61, 1, Direction::In, 0x30}, CYCLES_PER_SECOND},
      {{600447920, 0x3B4, 2, Direction::Out, 0x0A0B}, CYCLES_PER_SECOND},
      {{1, 0xFFFF, 2, Direction::In, 0xFFFF}, CYCLES_PER_SECOND},
      {{7, 0x1234, 4, Direction::Out, 0x5678}, CYCLES_PER_SECOND},  // a dword access logs its low word
      {{~Cycle{0}, 0x20, 1, Direction::Out, 0x20}, CYCLES_PER_SECOND},
      {{~Cycle{0}, 0x20, 1, Direction::Out, 0x20}, 1},
      {{123456789012345, 0x40, 1, Direction::Out, 0x60}, 1000},
      // Exactly half a microsecond: 1/128 s and 3/128 s round to the even digit.
      {{1, 0x80, 1, Direction::Out, 0}, 128},
      {{3, 0x80, 1, Direction::Out, 0}, 128},
      {{5, 0x80, 1, Direction::Out, 0}, 128},
      {{TIMER_HZ, 0x80, 1, Direction::Out, 0}, TIMER_HZ * 128},
  };
  for (const Case& c : cases)
    EXPECT_EQ(port_log_line(c.access, c.cycles_per_second), printf_line(c.access, c.cycles_per_second))
        << c.access.cycle << " at " << c.cycles_per_second;

  std::mt19937_64 random(31);
  for (int i = 0; i < 200'000; ++i) {
    // Cycles of every magnitude, over the rates --ips allows.
    const PortAccess a{random() >> (random() % 64), static_cast<std::uint16_t>(random()), 1, Direction::In,
                       static_cast<std::uint8_t>(random())};
    const std::uint64_t rate = TIMER_HZ * (1 + random() % 1000);
    ASSERT_EQ(port_log_line(a, rate), printf_line(a, rate)) << a.cycle << " at " << rate;
  }
  // Cycles within a few of half a microsecond, where the quotient's rounding decides the digit.
  for (int i = 0; i < 200'000; ++i) {
    const std::uint64_t rate = TIMER_HZ * (1 + random() % 1000);
    const std::uint64_t micros = random() >> (20 + random() % 44);
    const auto half = static_cast<Cycle>((static_cast<unsigned __int128>(2 * micros + 1) * rate) / 2'000'000);
    const PortAccess a{half - 2 + random() % 5, 0x61, 1, Direction::Out, 0};
    ASSERT_EQ(port_log_line(a, rate), printf_line(a, rate)) << a.cycle << " at " << rate;
  }
}

TEST(PortLogWriter, WritesEveryLineAndReportsAFailedWriteAtTheEnd) {
  const vexo::test::TempFolder folder("vexo-port-log");
  const auto file = folder / "ports.log";
  std::vector<PortAccess> accesses;
  std::string expected;
  for (std::uint32_t i = 0; i < 60'000; ++i) {  // two buffers' worth and more
    accesses.push_back({Cycle{i} * 977, static_cast<std::uint16_t>(i % 0x400), static_cast<std::uint8_t>(1 + i % 2),
                        i % 3 ? Direction::Out : Direction::In, static_cast<std::uint16_t>(i * 31)});
    expected += port_log_line(accesses.back(), CYCLES_PER_SECOND);
  }
  {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    PortLogWriter writer(fd, file.string(), CYCLES_PER_SECOND);
    for (const PortAccess& a : accesses) writer.write(a);
    writer.finish();
    ::close(fd);
  }
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);

  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  PortLogWriter writer(full, "/dev/full", CYCLES_PER_SECOND);
  for (const PortAccess& a : accesses) writer.write(a);  // fails inside, without throwing
  try {
    writer.finish();
    ADD_FAILURE() << "a write to a full disk was not reported";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "/dev/full: writing failed (No space left on device)");
  }
  ::close(full);
}

// A run that only counts its logs sees the same accesses, in order, through the stream.
TEST(CountedLogs, StreamTheAccessesAndCountTheInterruptsOfAKeptRun) {
  for (const char* program : {"timer", "keys", "bios_tick"}) {
    Config config;
    config.keys = {{TIMER_HZ / 20}, {TIMER_HZ / 3, 0x1C0D}};
    config.extra_irq0 = {{5, 0}, {9, 3}};
    Program p(program);
    if (std::string(program) == "keys") p.patch8(0x104, 2).patch8(0x105, 4);
    Machine kept(config, p.bytes);
    kept.run_until(2 * TIMER_HZ * 2);

    std::vector<PortAccess> streamed;
    config.keep_logs = false;
    config.on_port_access = [&streamed](const PortAccess& a) { streamed.push_back(a); };
    Machine counted(config, p.bytes);
    counted.run_until(2 * TIMER_HZ * 2);
    ASSERT_FALSE(kept.port_log().empty()) << program;
    EXPECT_EQ(streamed, kept.port_log()) << program;
    EXPECT_TRUE(counted.port_log().empty()) << program;
    EXPECT_TRUE(counted.irq0_log().empty()) << program;
    EXPECT_EQ(counted.irq0_count(), kept.irq0_log().size()) << program;
    EXPECT_EQ(kept.irq0_count(), kept.irq0_log().size()) << program;
    EXPECT_EQ(counted.speaker_line().edges, kept.speaker_line().edges) << program;
    EXPECT_EQ(counted.now(), kept.now()) << program;
  }
}

// The bound on port accesses holds for a stream as for a kept log; counting alone is unbounded.
TEST(CountedLogs, TheBoundHoldsForAStreamNotForACount) {
  const std::vector<std::uint8_t> port_writes_forever = {0xE6, 0x80, 0xEB, 0xFC};  // out 80h,al; jmp back
  Config config;
  config.keep_logs = false;
  config.max_port_accesses = 1000;
  config.time_limit_clocks = TIMER_HZ / 100;
  std::size_t streamed = 0;
  config.on_port_access = [&streamed](const PortAccess&) { ++streamed; };
  Machine machine(config, port_writes_forever);
  const RunResult result = machine.run();
  EXPECT_EQ(result.outcome, Outcome::Error);
  EXPECT_NE(result.message.find("more than 1000 port accesses"), std::string::npos) << result.message;
  EXPECT_EQ(streamed, 1000u);

  config.on_port_access = nullptr;
  Machine counting(config, port_writes_forever);
  EXPECT_EQ(counting.run().outcome, Outcome::TimeLimit);
}

// A guest that writes a port in a tight loop: its whole log is written, and the runner stays
// small however long the log grows.
TEST(PortLoop, WritesItsLogInBoundedMemory) {
  const vexo::test::TempFolder folder("vexo-port-loop");
  std::ofstream(folder / "loop.com", std::ios::binary).write("\xE6\x80\xEB\xFC", 4);
  const auto log = folder / "ports.log";
  const auto r =
      vexo::test::run_command(std::string(VEXO_MACHINE_COMMAND) + " " + vexo::test::shell_quoted(folder / "loop.com") +
                              " --time-limit 4 --wall-limit 100 --log " + vexo::test::shell_quoted(log));
  EXPECT_EQ(r.status, 124) << r.output;
  EXPECT_NE(r.output.find("stopped: emulated time limit reached"), std::string::npos) << r.output;
  // As many lines as the summary counts accesses (the loop's and the BIOS timer's), more than
  // millions of them.
  std::size_t counted = 0;
  std::istringstream summary(r.output.substr(r.output.find("port accesses:")));
  for (std::string line; std::getline(summary, line);)
    if (const auto colon = line.find("h: "); colon != std::string::npos) counted += std::stoul(line.substr(colon + 3));
  EXPECT_GT(counted, 4 * 1'190'000u);
  std::ifstream in(log);
  std::size_t lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, counted);
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "KB";
}

}  // namespace
}  // namespace vexo::machine::test
