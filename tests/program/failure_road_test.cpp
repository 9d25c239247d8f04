// The runs that end on the failure road: the adapter choice and the screen image file. Each
// gives its message, the bell and the banner, exits with 1 and leaves the machine as it was.
#include <gtest/gtest.h>

#include "program_run.hpp"

namespace vexo::test {
namespace {

constexpr char ADAPTER_TEXT[] =
    "CGA or HGC compatible graphics adapter required.\r\n"
    "    Try with a CGA or HGC text mode active.\r\n";
constexpr char OPEN_TEXT[] = "Failed to open screen image file!\r\n";
constexpr char READ_TEXT[] = "Error reading screen image file!\r\n";
constexpr char CLOSE_TEXT[] = "Error closing screen image file!\r\n";

std::string failure_output(const std::string& message) { return message + "\x07" + expected_banner(); }

// Everything a failed run must leave as it found it.
struct MachineSnapshot {
  std::uint8_t video_mode;
  std::uint16_t timer_vector_offset, timer_vector_segment;
  std::uint8_t pic_mask;
  std::uint32_t pit_divisor;
  std::uint8_t port61;
  std::vector<std::uint8_t> video_memory;  // B000h to BFFFh: both adapters' memory

  explicit MachineSnapshot(const Machine& m)
      : video_mode(m.video_mode()),
        timer_vector_offset(m.read_word(0, 0x20)),
        timer_vector_segment(m.read_word(0, 0x22)),
        pic_mask(m.pic_mask()),
        pit_divisor(m.pit_divisor()),
        port61(m.port61()),
        video_memory(m.read_memory(0xB0000, 0x10000)) {}
  bool operator==(const MachineSnapshot&) const = default;
};

constexpr double KEY_SECONDS = 0.05;

struct FailedRun {
  std::string console;
  std::optional<std::uint8_t> exit_code;
  bool untouched;
  std::vector<machine::PortAccess> accesses;  // port reads and writes but the BIOS handlers' own
  double seconds;                             // emulated time at the end
};

// The BIOS's interrupt handlers acknowledge (EOI to 20h) and take the key from 60h.
bool is_bios_handler_access(const machine::PortAccess& a) {
  return (a.direction == machine::Direction::Out && a.port == 0x20 && a.value == 0x20) ||
         (a.direction == machine::Direction::In && a.port == 0x60);
}

// Runs vexo.exe on the disk until it ends, with a key pressed soon after start, once the keyboard buffer has been
// flushed.
template <typename Prepare>
FailedRun run_failing(machine::Config config, Prepare prepare) {
  config.keys = {key_at_seconds(KEY_SECONDS)};
  config.console_on_screen = false;  // the text screen is video memory, checked below
  Machine m(config, program_path());
  prepare(m);
  const MachineSnapshot before(m);
  const auto result = m.run();
  EXPECT_EQ(result.outcome, machine::Outcome::Exited) << result.message;
  FailedRun run{m.console(), m.exit_code(), MachineSnapshot(m) == before, {}, m.seconds(m.now())};
  for (const auto& access : m.port_log())
    if (!is_bios_handler_access(access)) run.accesses.push_back(access);
  return run;
}

void expect_untouched(const FailedRun& run) {
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_TRUE(run.untouched) << "mode, vector 08h, PIC, timer, speaker or video memory changed";
  EXPECT_TRUE(run.accesses.empty()) << run.accesses.size() << " port accesses, first " << std::hex
                                    << run.accesses.front().port;
}

void expect_failure(const FailedRun& run, const std::string& message) {
  EXPECT_EQ(run.console, failure_output(message));
  expect_untouched(run);
}

TEST(AdapterChoice, EveryBiosModeIsAcceptedOrRefused) {
  // With no picture files on the disk, an accepted mode gets as far as the open.
  DosDisk empty;
  for (int mode = 0; mode <= 0xFF; ++mode) {
    SCOPED_TRACE(testing::Message() << "mode " << std::hex << mode);
    const bool accepted = mode <= 0x05 || mode == 0x07;
    auto config = config_for(mode == 0x07 ? Adapter::Hercules : Adapter::Cga, empty);
    config.video_mode = static_cast<std::uint8_t>(mode);
    expect_failure(run_failing(config, [](Machine&) {}), accepted ? OPEN_TEXT : ADAPTER_TEXT);
  }
}

struct FileCase {
  const char* name;
  Adapter adapter;
  std::vector<std::pair<std::string, std::size_t>> files;  // name and size on the disk
  std::optional<machine::DosCall> injected;
  const char* message;  // nullptr: the picture loads and the run goes on
};

class ScreenImageFile : public testing::TestWithParam<FileCase> {};

TEST_P(ScreenImageFile, LoadsOrFailsWithItsMessage) {
  const FileCase& c = GetParam();
  DosDisk disk;
  for (const auto& [name, size] : c.files) disk.write(name, image_pattern(size));
  const auto inject = [&](Machine& m) {
    if (c.injected) m.fail_next(*c.injected, 0x05);
  };

  if (c.message) {
    expect_failure(run_failing(config_for(c.adapter, disk), inject), c.message);
    return;
  }
  // A picture that loads is on the screen and the player has the timer a moment later.
  Machine m(config_for(c.adapter, disk), program_path());
  inject(m);
  ASSERT_EQ(m.run_until(m.cycle_at_seconds(0.5)).outcome, machine::Outcome::TimeReached);
  EXPECT_EQ(m.console(), "");
  EXPECT_EQ(m.pit_divisor(), TIMER_DIVISOR);
  const std::size_t image_bytes = c.adapter == Adapter::Cga ? CGA_IMAGE_BYTES : HGC_IMAGE_BYTES;
  const auto video = m.read_memory(c.adapter == Adapter::Cga ? 0xB8000 : 0xB0000, image_bytes);
  EXPECT_EQ(video, image_pattern(image_bytes)) << "the first image bytes of the file reach the screen";
}

const std::size_t CGA = CGA_IMAGE_BYTES, HGC = HGC_IMAGE_BYTES;

INSTANTIATE_TEST_SUITE_P(
    Files, ScreenImageFile,
    testing::Values(FileCase{"CgaExact", Adapter::Cga, {{"vexo.cga", CGA}}, {}, nullptr},
                    FileCase{"CgaLonger", Adapter::Cga, {{"vexo.cga", CGA + 1000}}, {}, nullptr},
                    FileCase{"CgaOneByteShort", Adapter::Cga, {{"vexo.cga", CGA - 1}}, {}, READ_TEXT},
                    FileCase{"CgaEmpty", Adapter::Cga, {{"vexo.cga", 0}}, {}, READ_TEXT},
                    FileCase{"CgaMissingHgcPresent", Adapter::Cga, {{"vexo.hgc", HGC}}, {}, OPEN_TEXT},
                    FileCase{"CgaOpenFails", Adapter::Cga, {{"vexo.cga", CGA}}, machine::DosCall::Open, OPEN_TEXT},
                    FileCase{"CgaReadFails", Adapter::Cga, {{"vexo.cga", CGA}}, machine::DosCall::Read, READ_TEXT},
                    FileCase{"CgaCloseFails", Adapter::Cga, {{"vexo.cga", CGA}}, machine::DosCall::Close, CLOSE_TEXT},
                    FileCase{"HgcExact", Adapter::Hercules, {{"vexo.hgc", HGC}}, {}, nullptr},
                    FileCase{"HgcLonger", Adapter::Hercules, {{"vexo.hgc", HGC * 2}}, {}, nullptr},
                    FileCase{"HgcOneByteShort", Adapter::Hercules, {{"vexo.hgc", HGC - 1}}, {}, READ_TEXT},
                    FileCase{"HgcEmpty", Adapter::Hercules, {{"vexo.hgc", 0}}, {}, READ_TEXT},
                    FileCase{"HgcCgaSizeOnly", Adapter::Hercules, {{"vexo.hgc", CGA}}, {}, READ_TEXT},
                    FileCase{"HgcMissingCgaPresent", Adapter::Hercules, {{"vexo.cga", CGA}}, {}, OPEN_TEXT},
                    FileCase{"HgcOpenFails", Adapter::Hercules, {{"vexo.hgc", HGC}}, machine::DosCall::Open, OPEN_TEXT},
                    FileCase{"HgcReadFails", Adapter::Hercules, {{"vexo.hgc", HGC}}, machine::DosCall::Read, READ_TEXT},
                    FileCase{
                        "HgcCloseFails", Adapter::Hercules, {{"vexo.hgc", HGC}}, machine::DosCall::Close, CLOSE_TEXT}),
    [](const auto& info) { return std::string(info.param.name); });

// Before a 386 the run ends at once with its message alone: no bell, no banner, no key wait.
// On a 386 it goes on, here as far as the missing picture file.
TEST(Processor, BeforeA386TheRunEndsWithTheMessageAndTouchesNothing) {
  struct Case {
    machine::Cpu cpu;
    std::string output;
    bool waits_for_key;
  };
  const std::string needs_386 = "This program needs a 386 or later processor.\r\n";
  DosDisk empty;
  for (const Case& c : {Case{machine::Cpu::I8086, needs_386, false}, Case{machine::Cpu::I286, needs_386, false},
                        Case{machine::Cpu::I386, failure_output(OPEN_TEXT), true}}) {
    SCOPED_TRACE(machine::to_string(c.cpu));
    auto config = config_for(Adapter::Cga, empty);
    config.cpu = c.cpu;
    const FailedRun run = run_failing(config, [](Machine&) {});
    EXPECT_EQ(run.console, c.output);
    expect_untouched(run);
    EXPECT_EQ(run.seconds >= KEY_SECONDS, c.waits_for_key) << "ended at " << run.seconds << " s";
  }
}

// The key wait, seen on the failure road where it comes quickly.
TEST(KeyWait, KeysWaitingBeforeTheFlushDoNotEndIt) {
  DosDisk empty;
  auto config = config_for(Adapter::Cga, empty);
  config.keys = {{0, 0x1E61}, {0, 0x3062}, {0, 0x1C0D}};
  Machine m(config, program_path());
  EXPECT_EQ(m.run().outcome, machine::Outcome::KeyNeverComes);
  EXPECT_EQ(m.console(), failure_output(OPEN_TEXT));
}

TEST(KeyWait, AKeyAfterTheFlushEndsItAndIsConsumed) {
  DosDisk empty;
  auto config = config_for(Adapter::Cga, empty);
  config.keys = {{0, 0x1E61}, key_at_seconds(2.0, 0x011B)};
  Machine m(config, program_path());
  ASSERT_EQ(m.run().outcome, machine::Outcome::Exited);
  EXPECT_GE(m.now(), m.cycle_at_seconds(2.0));
  EXPECT_EQ(m.exit_code(), 1) << "the exit code tells the failure, not the key";
  EXPECT_EQ(m.read_word(0x40, 0x1A), m.read_word(0x40, 0x1C)) << "the key is left in the BIOS buffer";
}

}  // namespace
}  // namespace vexo::test
