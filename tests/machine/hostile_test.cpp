// The emulated PC and its command against careless or hostile use: bad options are refused
// with the option named, failed writes are reported, and no guest program can crash or hang
// the runner or exhaust the host's memory; each such run ends as a stop with its reason.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <map>
#include <random>

#include "support/command_run.hpp"
#include "support/fault_injection.hpp"
#include "support/non_regular_files.hpp"
#include "support/shell_quoted.hpp"
#include "support/temp_folder.hpp"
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

// A run that hangs fails the test instead of holding it up. Under AddressSanitizer the freed
// memory it holds back for its checks would count against the runner's memory cap: a small
// hold keeps the figure the runner's own.
const std::string RUNNER = "ASAN_OPTIONS=${ASAN_OPTIONS:-}:quarantine_size_mb=16 timeout 120 ";

namespace fs = std::filesystem;

// "@" in text stands for the test's folder.
std::string in_folder(std::string text, const vexo::test::TempFolder& folder) {
  for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.path().string().size()))
    text.replace(at, 1, folder.path().string());
  return text;
}

// What the folder holds: each name with what it is, and a regular file's bytes.
std::map<std::string, std::string> listing(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    std::string& seen = files[entry.path().lexically_relative(folder).string()];
    seen = vexo::test::kind_at(entry.path());
    if (seen != "file") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    seen += ": " + std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

void write_guest(const fs::path& file, const Bytes& guest) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(guest.data()), static_cast<std::streamsize>(guest.size()));
}

struct Row {
  const char* name;
  const Bytes* guest;
  const char* options;  // "@" stands for the test's folder, in `says` too
  int status;           // the runner's exit status
  const char* says;
  void (*setup)(const fs::path& folder) = nullptr;  // puts things in the folder beside guest.com
};

class RunnerCommand : public ::testing::TestWithParam<Row> {};

// None of these runs writes a file: the folder is as it was.
TEST_P(RunnerCommand, EndsWithTheReason) {
  const vexo::test::TempFolder folder("vexo-machine-hostile");
  const Row& row = GetParam();
  write_guest(folder / "guest.com", *row.guest);
  if (row.setup) row.setup(folder.path());
  if (IsSkipped()) return;
  const auto before = listing(folder.path());
  const auto r =
      vexo::test::run_command(RUNNER + std::string(VEXO_MACHINE_COMMAND) + " " +
                              vexo::test::shell_quoted(folder / "guest.com") + " " + in_folder(row.options, folder));
  EXPECT_EQ(r.signal, 0) << r.output;
  EXPECT_EQ(r.status, row.status) << r.output;
  const std::string says = in_folder(row.says, folder);
  EXPECT_NE(r.output.find(says), std::string::npos) << "expected \"" << says << "\" in:\n" << r.output;
  EXPECT_EQ(listing(folder.path()), before);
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
        Row{"wall_limit_negative", &EXIT_AFTER_A_PORT_WRITE, "--wall-limit -1", BAD_USAGE,
            "--wall-limit: '-1' is negative"},
        Row{"key_after_the_time_limit", &EXIT_AFTER_A_PORT_WRITE, "--time-limit 10 --key 11", BAD_USAGE,
            "--key: '11' is outside 0 to 10"},
        Row{"key_code_beyond_a_word", &EXIT_AFTER_A_PORT_WRITE, "--key 1:10000", BAD_USAGE, "--key: key code '10000'"},
        Row{"time_limit_nan", &EXIT_AFTER_A_PORT_WRITE, "--time-limit nan", BAD_USAGE,
            "--time-limit: 'nan' is not a finite number"},
        Row{"ips_fraction", &EXIT_AFTER_A_PORT_WRITE, "--ips 1.5", BAD_USAGE, "--ips: '1.5' is not a whole number"},
        // Only a regular file or a link at an output's name is replaced, and only by its own output.
        Row{"log_over_a_device", &EXIT_AFTER_A_PORT_WRITE, "--log @/mynull", FAILED,
            "@/mynull: is a device, cannot replace it with a file; nothing was written",
            [](const fs::path& f) { vexo::test::make_non_regular(f / "mynull", vexo::test::NonRegular::Device); }},
        Row{"wav_over_a_fifo", &EXIT_AFTER_A_PORT_WRITE, "--wav @/pipe.wav", FAILED,
            "@/pipe.wav: is a FIFO, cannot replace it with a file",
            [](const fs::path& f) { vexo::test::make_non_regular(f / "pipe.wav", vexo::test::NonRegular::Fifo); }},
        Row{"png_over_a_folder", &EXIT_AFTER_A_PORT_WRITE, "--png 0:@/shots", FAILED,
            "@/shots: is a folder, cannot replace it with a file",
            [](const fs::path& f) { fs::create_directory(f / "shots"); }},
        Row{"png_over_the_program", &EXIT_AFTER_A_PORT_WRITE, "--png 0.5:@/guest.com", FAILED,
            "@/guest.com: is the input"},
        Row{"one_file_for_three_outputs", &EXIT_AFTER_A_PORT_WRITE, "--png 0.5:@/x --png 0.7:@/x --wav @/x", FAILED,
            "@/x: is also given as @/x; two outputs cannot share a file"},
        Row{"one_file_spelt_two_ways", &EXIT_AFTER_A_PORT_WRITE, "--wav @/sub/../x --log @/./x", FAILED,
            "@/./x: is also given as @/sub/../x; two outputs cannot share a file"},
        Row{"png_into_a_missing_folder", &EXIT_AFTER_A_PORT_WRITE, "--png 0:@/none/x.png", FAILED,
            "@/none/x.png: cannot create it (no folder @/none)"},
        Row{"png_inside_a_file", &EXIT_AFTER_A_PORT_WRITE, "--png 0:@/guest.com/x.png", FAILED,
            "@/guest.com/x.png: cannot look at it (Not a directory)"},
        Row{"int3_table_and_port_writes", &INT3_TABLE_AND_PORT_WRITES, "--time-limit 0.5", STOPPED,
            "stopped: emulated time limit reached"},
        Row{"jump_to_address_zero", &INT3_TABLE_THEN_JUMP_TO_IT, "--time-limit 0.5", STOPPED,
            "stopped: emulated time limit reached"}),
    [](const auto& info) { return std::string(info.param.name); });

// A link at an output's name is replaced by the file; the file it pointed to stays as it was.
class LinkAtAnOutput : public ::testing::TestWithParam<const char*> {};

TEST_P(LinkAtAnOutput, IsReplacedNotFollowed) {
  const vexo::test::TempFolder folder("vexo-machine-link");
  write_guest(folder / "guest.com", EXIT_AFTER_A_PORT_WRITE);
  fs::create_directory(folder / "outside");
  std::ofstream(folder / "outside" / "victim") << "not the run's";
  fs::create_symlink(folder / "outside" / "victim", folder / "link");
  const auto r =
      vexo::test::run_command(RUNNER + std::string(VEXO_MACHINE_COMMAND) + " " +
                              vexo::test::shell_quoted(folder / "guest.com") + " " + in_folder(GetParam(), folder));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(vexo::test::kind_at(folder / "link"), "file");
  EXPECT_EQ(listing(folder / "outside"), (std::map<std::string, std::string>{{"victim", "file: not the run's"}}));
}

INSTANTIATE_TEST_SUITE_P(BadInput, LinkAtAnOutput, ::testing::Values("--wav @/link", "--log @/link", "--png 0:@/link"),
                         [](const auto& info) { return std::string(info.param).substr(2, 3); });

struct FullDisk {
  const char* name;
  const char* options;  // the one output, "@" for the folder
  const char* says;
};

class RunnerFullDisk : public ::testing::TestWithParam<FullDisk> {};

// The disk fills up at the first write of the one file the run writes: the runner names the
// file with the system's reason, and neither the file nor a temporary is left.
TEST_P(RunnerFullDisk, NamesTheFileAndLeavesNothing) {
  if (const std::string problem = vexo::test::strace_problem(); !problem.empty()) GTEST_SKIP() << problem;
  const vexo::test::TempFolder folder("vexo-machine-full");
  write_guest(folder / "guest.com", EXIT_AFTER_A_PORT_WRITE);
  const auto r = vexo::test::run_command(
      vexo::test::with_fault("write:error=ENOSPC:when=1", std::string(VEXO_MACHINE_COMMAND) + " " +
                                                              vexo::test::shell_quoted(folder / "guest.com") + " " +
                                                              in_folder(GetParam().options, folder)));
  EXPECT_EQ(r.status, FAILED) << r.output;
  const std::string says = in_folder(GetParam().says, folder);
  EXPECT_NE(r.output.find(says + " (No space left on device)"), std::string::npos) << r.output;
  EXPECT_EQ(listing(folder.path()),
            (std::map<std::string, std::string>{{"guest.com", "file: " + std::string(EXIT_AFTER_A_PORT_WRITE.begin(),
                                                                                     EXIT_AFTER_A_PORT_WRITE.end())}}));
}

INSTANTIATE_TEST_SUITE_P(Writes, RunnerFullDisk,
                         ::testing::Values(FullDisk{"log", "--log @/ports.log", "@/ports.log: writing failed"},
                                           FullDisk{"wav", "--wav @/speaker.wav", "@/speaker.wav: cannot write it"},
                                           FullDisk{"png", "--png 0:@/screen.png", "@/screen.png: writing failed"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Guests that once crashed the runner, held it for hours or took gigabytes, and others that
// try what a careless or hostile program might. Each ends with its own exit code or a stop,
// within the wall-clock limit given and the memory cap.
const Bytes FILLS_MEMORY_THEN_WRITES_PORTS = {0xFC, 0x31, 0xDB, 0x8E, 0xC3, 0x31, 0xFF, 0xB9, 0x10, 0x00,
                                              0xB0, 0xCC, 0xF3, 0xAA, 0x43, 0x75, 0xF2, 0x31, 0xD2, 0xEE,
                                              0x42, 0x75, 0xFC, 0xB8, 0x00, 0x4C, 0xCD, 0x21};
// l: mov ax,1234h; inc word [l+1]; jmp l
const Bytes SELF_MODIFYING_LOOP = {0xB8, 0x34, 0x12, 0xFF, 0x06, 0x01, 0x01, 0xEB, 0xF7};
// The timer at about 12 kHz, its handler (end of interrupt, STI, spin) never returns: the
// interrupts nest until the stack wraps over the code.
const Bytes NESTED_TIMER_INTERRUPTS = {0xB0, 0x36, 0xE6, 0x43, 0xB0, 0x64, 0xE6, 0x40, 0xB0, 0x00,
                                       0xE6, 0x40, 0xBA, 0x16, 0x01, 0xB8, 0x08, 0x25, 0xCD, 0x21,
                                       0xEB, 0xFE, 0xB0, 0x20, 0xE6, 0x20, 0xFB, 0xEB, 0xFE};
// The same self-modifying loop 1000 times, then exit code 0 if AX is what the code it wrote
// said, 1 if not.
const Bytes SELF_MODIFYING_LOOP_CHECKED = {0xB9, 0xE8, 0x03, 0xB8, 0x34, 0x12, 0xFF, 0x06, 0x04,
                                           0x01, 0xE2, 0xF7, 0x3D, 0x1B, 0x16, 0x75, 0x05, 0xB8,
                                           0x00, 0x4C, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
// Writes NOP over a NOP three times (repeated writes into code), then an operand-size prefix
// in front of the second NOP, which only the 386 has; then exit code 0.
const Bytes WRITES_A_386_INSTRUCTION = {0xB9, 0x03, 0x00, 0xC6, 0x06, 0x12, 0x01, 0x90, 0x83,
                                        0xF9, 0x01, 0x75, 0x05, 0xC6, 0x06, 0x12, 0x01, 0x66,
                                        0x90, 0x90, 0xE2, 0xED, 0xB8, 0x00, 0x4C, 0xCD, 0x21};
const Bytes RUNS_OFF_THE_END_OF_MEMORY = {0xEA, 0x10, 0x00, 0xFF, 0xFF};  // jmp FFFF:0010, into zeros
const Bytes HALTS_WITH_INTERRUPTS_OFF = {0xFA, 0xF4};                     // cli; hlt
// call far bx: an undefined instruction that killed the CPU library's translator.
const Bytes FAR_CALL_THROUGH_A_REGISTER = {0xFF, 0xDB};
// Others that did (exit 125): an instruction the interpreter left to the library, then an
// undefined one its translator took along; LOCK on an instruction it cannot lock.
const Bytes CPUID_THEN_FAR_JUMP_THROUGH_A_REGISTER = {0x0F, 0xA2, 0xFF, 0xEA};
const Bytes LOCKED_COMPARE_STRING = {0xF0, 0xA6};
const Bytes SALC_THEN_FAR_CALL_THROUGH_A_REGISTER = {0xD6, 0xFF, 0xD8};
const Bytes INTO_THEN_FAR_JUMP_THROUGH_A_REGISTER = {0xCE, 0xFF, 0xED};
const Bytes DAA_THEN_FAR_CALL_THROUGH_A_REGISTER = {0x27, 0x83, 0xE2, 0xA3, 0xFF, 0xDD};
const Bytes CALL_INTO_ZEROS = {0xE8, 0x44, 0x0B};
// mov eax,cr0; or al,1; mov cr0,eax; jmp $: protected mode, which only the CPU library runs, with
// interrupts on and no IDT of its own: the timer's IRQ0 faults, the fault faults, and the
// double fault ends the run as the shutdown it is.
const Bytes ENTERS_PROTECTED_MODE = {0x0F, 0x20, 0xC0, 0x0C, 0x01, 0x0F, 0x22, 0xC0, 0xEB, 0xFE};
// mov ebx,80000000h; mov ax,[ebx]: a 32-bit offset 2 GiB past the segment's 64 KiB.
const Bytes READS_PAST_THE_MEMORY = {0x66, 0xBB, 0x00, 0x00, 0x00, 0x80, 0x67, 0x8B, 0x03};

struct Guest {
  const char* name;
  const Bytes* bytes;
  const char* options;
  int status;
  const char* says;
  friend void PrintTo(const Guest& guest, std::ostream* out) { *out << guest.name; }
};

class HostileGuest : public ::testing::TestWithParam<Guest> {};

constexpr double WALL_LIMIT_S = 1.5;
// The runner's own watcher lets the machine stop itself for 2 s past the wall limit; the
// rest is room for a loaded host.
constexpr double MOST_WALL_S = WALL_LIMIT_S + 2 + 6;
constexpr long MOST_RESIDENT_KB = 512 * 1024;

TEST_P(HostileGuest, EndsWithinTheBounds) {
  const vexo::test::TempFolder folder("vexo-machine-guest");
  const Guest& guest = GetParam();
  std::ofstream(folder / "guest.com", std::ios::binary)
      .write(reinterpret_cast<const char*>(guest.bytes->data()), static_cast<std::streamsize>(guest.bytes->size()));
  const auto start = std::chrono::steady_clock::now();
  const auto r = vexo::test::run_command(RUNNER + std::string(VEXO_MACHINE_COMMAND) + " " +
                                         vexo::test::shell_quoted(folder / "guest.com") + " --wall-limit " +
                                         std::to_string(WALL_LIMIT_S) + " " + guest.options);
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.signal, 0) << r.output;
  EXPECT_EQ(r.status, guest.status) << r.output;
  EXPECT_NE(r.output.find(guest.says), std::string::npos) << "expected \"" << guest.says << "\" in:\n" << r.output;
  EXPECT_LT(wall.count(), MOST_WALL_S);
  // The largest resident set of any process this test waited for, the runner's included.
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  EXPECT_LT(usage.ru_maxrss, MOST_RESIDENT_KB);
}

INSTANTIATE_TEST_SUITE_P(
    Guests, HostileGuest,
    ::testing::Values(
        Guest{"fills_memory_then_writes_ports", &FILLS_MEMORY_THEN_WRITES_PORTS, "", STOPPED, "stopped: "},
        Guest{"self_modifying_loop", &SELF_MODIFYING_LOOP, "", STOPPED, "stopped: wall-clock limit"},
        Guest{"nested_timer_interrupts", &NESTED_TIMER_INTERRUPTS, "", STOPPED, "stopped: "},
        Guest{"self_modifying_loop_on_the_8086", &SELF_MODIFYING_LOOP_CHECKED, "--cpu 8086", 0, "exit code 0"},
        Guest{"self_modifying_loop_on_the_386", &SELF_MODIFYING_LOOP_CHECKED, "--cpu 386", 0, "exit code 0"},
        Guest{"writes_a_386_instruction_on_the_286", &WRITES_A_386_INSTRUCTION, "--cpu 286", STOPPED,
              "the 286 lacks the instruction at 0800:0112"},
        Guest{"writes_a_386_instruction_on_the_386", &WRITES_A_386_INSTRUCTION, "--cpu 386", 0, "exit code 0"},
        Guest{"runs_off_the_end_of_memory", &RUNS_OFF_THE_END_OF_MEMORY, "", STOPPED, "stopped: CPU fault"},
        Guest{"halts_with_interrupts_off", &HALTS_WITH_INTERRUPTS_OFF, "", STOPPED,
              "stopped: HLT with interrupts disabled"},
        Guest{"far_call_through_a_register", &FAR_CALL_THROUGH_A_REGISTER, "", STOPPED,
              "stopped: the 386 lacks the instruction at 0800:0100"},
        Guest{"cpuid_then_far_jump_through_a_register", &CPUID_THEN_FAR_JUMP_THROUGH_A_REGISTER, "", STOPPED,
              "stopped: the 386 lacks the instruction at 0800:0100"},
        Guest{"locked_compare_string", &LOCKED_COMPARE_STRING, "", STOPPED,
              "stopped: the 386 lacks the instruction at 0800:0100"},
        Guest{"salc_then_far_call_through_a_register", &SALC_THEN_FAR_CALL_THROUGH_A_REGISTER, "", STOPPED,
              "stopped: the 386 lacks the instruction at 0800:0101"},
        Guest{"into_then_far_jump_through_a_register", &INTO_THEN_FAR_JUMP_THROUGH_A_REGISTER, "", STOPPED,
              "stopped: the 386 lacks the instruction at 0800:0101"},
        Guest{"daa_then_far_call_through_a_register", &DAA_THEN_FAR_CALL_THROUGH_A_REGISTER, "", STOPPED,
              "stopped: the 386 lacks the instruction at 0800:0104"},
        Guest{"call_into_zeros", &CALL_INTO_ZEROS, "", STOPPED, "stopped: CPU fault: general protection"},
        Guest{"enters_protected_mode", &ENTERS_PROTECTED_MODE, "--time-limit 0.2", STOPPED,
              "stopped: triple fault in protected mode"},
        Guest{"reads_past_the_memory", &READS_PAST_THE_MEMORY, "", STOPPED,
              "stopped: CPU fault: general protection (interrupt 0Dh) at 0800:0106"}),
    [](const auto& info) { return std::string(info.param.name); });

// Short random guests, half of them after an instruction the interpreter leaves to the CPU
// library (the coprocessor's, the system instructions): whatever the bytes, the run ends as a
// stop or an exit of the guest's, never with the machine failing or the process killed.
TEST(RandomGuests, EndAsTheGuestsOwnStopOrExit) {
  std::mt19937 random(31);
  const std::vector<Bytes> library_first = {{0xD9},       {0xDB},       {0xDD},       {0xDF},       {0x0F, 0x01},
                                            {0x0F, 0x20}, {0x0F, 0x22}, {0x0F, 0x06}, {0x0F, 0x21}, {0x0F, 0x23}};
  for (int i = 0; i < 200; ++i) {
    Bytes code = i % 2 ? library_first[random() % library_first.size()] : Bytes{};
    const std::size_t length = code.size() + 2 + random() % 7;
    while (code.size() < length) code.push_back(static_cast<std::uint8_t>(random()));
    Config config;
    config.time_limit_clocks = TIMER_HZ / 20;
    config.wall_limit_seconds = 10;
    std::string bytes;
    for (const std::uint8_t b : code) bytes += " " + std::to_string(b);
    try {
      Machine machine(config, code);
      const RunResult result = machine.run();
      EXPECT_TRUE(result.outcome == Outcome::Exited || !result.message.empty()) << bytes;
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the machine failed on" << bytes << ": " << error.what();
    }
  }
}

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
