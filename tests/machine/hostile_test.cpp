// The emulated PC and its command against careless or hostile use: bad options are refused
// with the option named, failed writes are reported, and no guest program can crash or hang
// the runner or exhaust the host's memory; each such run ends as a stop with its reason.
#include <gtest/gtest.h>

#include <fstream>

#include "command_run.hpp"
#include "shell_quoted.hpp"
#include "temp_folder.hpp"
#include "vexo/machine/machine.hpp"

namespace vexo::machine {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Tiny guests, as .COM bytes.
const Bytes EXIT_AFTER_A_PORT_WRITE = {0xE6, 0x80, 0xCD, 0x20};  // out 80h,al; int 20h
// Fills the vector table with int3 bytes (every vector CCCC:CCCC), then writes every port in turn.
const Bytes INT3_TABLE_AND_PORT_WRITES = {0x31, 0xC0, 0x8E, 0xC0, 0x31, 0xFF, 0xB9, 0x00, 0x02, 0xB8, 0xCC,
                                          0xCC, 0xFC, 0xF3, 0xAB, 0x31, 0xD2, 0xEE, 0x42, 0xEB, 0xFC};
// The same table, then a jump to its first byte at address 0: int3 over and over.
const Bytes INT3_TABLE_THEN_JUMP_TO_IT = {0x31, 0xC0, 0x8E, 0xC0, 0x31, 0xFF, 0xB9, 0x00, 0x02, 0xB8,
                                          0xCC, 0xCC, 0xFC, 0xF3, 0xAB, 0xEA, 0x00, 0x00, 0x00, 0x00};
const Bytes PORT_WRITES_FOREVER = {0xE6, 0x80, 0xEB, 0xFC};                     // out 80h,al; jmp back
const Bytes PRINTS_FOREVER = {0xB4, 0x02, 0xB2, 0x41, 0xCD, 0x21, 0xEB, 0xFA};  // int 21h/02h 'A', again

struct Row {
  const char* name;
  const Bytes* guest;
  const char* options;  // "@" stands for the test's folder
  int status;           // the runner's exit status
  const char* says;
};

class RunnerCommand : public ::testing::TestWithParam<Row> {};

TEST_P(RunnerCommand, EndsWithTheReason) {
  const vexo::test::TempFolder folder("vexo-machine-hostile");
  const Row& row = GetParam();
  std::ofstream(folder / "guest.com", std::ios::binary)
      .write(reinterpret_cast<const char*>(row.guest->data()), static_cast<std::streamsize>(row.guest->size()));
  std::string options = row.options;
  for (auto at = options.find('@'); at != std::string::npos; at = options.find('@'))
    options.replace(at, 1, folder.path().string());
  // A run that hangs fails here instead of holding up the tests.
  const auto r = vexo::test::run_command("timeout 120 " + std::string(VEXO_MACHINE_COMMAND) + " " +
                                         vexo::test::shell_quoted(folder / "guest.com") + " " + options);
  EXPECT_EQ(r.signal, 0) << r.output;
  EXPECT_EQ(r.status, row.status) << r.output;
  EXPECT_NE(r.output.find(row.says), std::string::npos) << "expected \"" << row.says << "\" in:\n" << r.output;
}

// The runner's exit statuses: a bad command line, it failed itself (files it cannot write), or
// it stopped the guest.
constexpr int BAD_USAGE = 2;
constexpr int FAILED = 125;
constexpr int STOPPED = 124;

INSTANTIATE_TEST_SUITE_P(
    BadInput, RunnerCommand,
    ::testing::Values(
        Row{"mode_not_hexadecimal", &EXIT_AFTER_A_PORT_WRITE, "--mode zz", BAD_USAGE,
            "--mode: 'zz' is not a hexadecimal number"},
        Row{"mode_beyond_a_byte", &EXIT_AFTER_A_PORT_WRITE, "--mode 1ff", BAD_USAGE,
            "--mode: '1ff' is outside 0h to FFh"},
        Row{"png_without_time", &EXIT_AFTER_A_PORT_WRITE, "--png foo", BAD_USAGE, "--png: 'foo' is not a number"},
        Row{"png_without_file", &EXIT_AFTER_A_PORT_WRITE, "--png 5", BAD_USAGE, "--png: '5' is not SECONDS:FILE"},
        Row{"key_code_not_hexadecimal", &EXIT_AFTER_A_PORT_WRITE, "--key 1:zz", BAD_USAGE,
            "--key: key code 'zz' is not a hexadecimal number"},
        Row{"key_at_negative_time", &EXIT_AFTER_A_PORT_WRITE, "--key -5", BAD_USAGE, "--key: '-5' is negative"},
        Row{"key_after_the_time_limit", &EXIT_AFTER_A_PORT_WRITE, "--time-limit 10 --key 11", BAD_USAGE,
            "--key: '11' is outside 0 to 10"},
        Row{"key_code_beyond_a_word", &EXIT_AFTER_A_PORT_WRITE, "--key 1:10000", BAD_USAGE, "--key: key code '10000'"},
        Row{"time_limit_nan", &EXIT_AFTER_A_PORT_WRITE, "--time-limit nan", BAD_USAGE,
            "--time-limit: 'nan' is not a finite number"},
        Row{"ips_fraction", &EXIT_AFTER_A_PORT_WRITE, "--ips 1.5", BAD_USAGE, "--ips: '1.5' is not a whole number"},
        Row{"log_to_a_full_disk", &EXIT_AFTER_A_PORT_WRITE, "--log /dev/full", FAILED,
            "/dev/full: writing failed (No space left on device)"},
        Row{"wav_to_a_full_disk", &EXIT_AFTER_A_PORT_WRITE, "--wav /dev/full", FAILED, "/dev/full: "},
        Row{"png_to_a_full_disk", &EXIT_AFTER_A_PORT_WRITE, "--png 0:/dev/full", FAILED,
            "/dev/full: writing the PNG failed (No space left on device)"},
        Row{"png_into_a_missing_folder", &EXIT_AFTER_A_PORT_WRITE, "--png 0:@/none/x.png", FAILED,
            "/none/x.png: cannot create it (No such file or directory)"},
        Row{"int3_table_and_port_writes", &INT3_TABLE_AND_PORT_WRITES, "--time-limit 0.5", STOPPED,
            "stopped: emulated time limit reached"},
        Row{"jump_to_address_zero", &INT3_TABLE_THEN_JUMP_TO_IT, "--time-limit 0.5", STOPPED,
            "stopped: emulated time limit reached"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Flood {
  const char* name;
  const Bytes* guest;
  const char* says;
};

class GuestFlood : public ::testing::TestWithParam<Flood> {};

// What a run keeps is bounded: a guest that keeps writing ports or printing is stopped when
// the bound is reached (set small here), with what it did kept up to there.
TEST_P(GuestFlood, StopsAtTheBound) {
  Config config;
  config.max_port_accesses = 1000;
  config.max_console_bytes = 1000;
  Machine machine(config, *GetParam().guest);
  const RunResult result = machine.run();
  EXPECT_EQ(result.outcome, Outcome::Error);
  EXPECT_NE(result.message.find(GetParam().says), std::string::npos) << result.message;
  EXPECT_LE(machine.port_log().size(), 1000u);
  EXPECT_LE(machine.console().size(), 1000u);
}

INSTANTIATE_TEST_SUITE_P(BadInput, GuestFlood,
                         ::testing::Values(Flood{"port_writes", &PORT_WRITES_FOREVER, "more than 1000 port accesses"},
                                           Flood{"console_output", &PRINTS_FOREVER,
                                                 "more than 1000 bytes of console output"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexo::machine
