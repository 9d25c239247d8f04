// The emulated DOS: files, console output, vectors and the calls it does not serve.
#include <sys/stat.h>

#include <cstring>

#include "fixture.hpp"
#include "support/temp_folder.hpp"

namespace vexo::machine::test {
namespace {

constexpr std::uint16_t NAME = 0x104, RESULTS = 0x116, BUFFER = 0x300;

struct CallResult {
  std::uint16_t carry, ax;
  friend bool operator==(const CallResult&, const CallResult&) = default;
  friend std::ostream& operator<<(std::ostream& out, const CallResult& r) {
    return out << "{CF " << r.carry << ", AX " << r.ax << "}";
  }
};
constexpr CallResult SUCCEEDS(std::uint16_t ax) { return {0, ax}; }
constexpr CallResult FAILS(std::uint16_t error) { return {1, error}; }
constexpr CallResult NOT_CALLED{0, 0};

struct Injection {
  DosCall call;
  std::uint16_t error;
  unsigned skip;
};

struct FileCase {
  const char* label;
  const char* name;
  std::vector<Injection> injections;
  CallResult open, read1, read2, close;
  friend void PrintTo(const FileCase& c, std::ostream* out) { *out << c.label; }
};

// The disk: data.bin (10 bytes) at the top, more files where an escape would find them, and
// entries that are not plain files of the folder: links in and out of it, a named pipe and a
// (sparse) file past the size the machine opens.
class DosFiles : public ::testing::TestWithParam<FileCase> {
 protected:
  void SetUp() override {
    const auto disk = root / "disk";
    std::filesystem::create_directories(disk / "sub");
    write(disk / "data.bin", "0123456789");
    write(disk / "sub" / "data.bin", "inside sub");
    write(root / "data.bin", "outside!!!");
    std::filesystem::create_symlink(root / "data.bin", disk / "out.bin");
    std::filesystem::create_symlink("data.bin", disk / "in.bin");
    ASSERT_EQ(mkfifo((disk / "pipe.bin").c_str(), 0600), 0);
    write(disk / "big.bin", "");
    std::filesystem::resize_file(disk / "big.bin", (std::uintmax_t{64} << 20) + 1);
  }
  static void write(const std::filesystem::path& p, const std::string& text) { std::ofstream(p) << text; }
  vexo::test::TempFolder folder{"vexo-machine-dos"};
  const std::filesystem::path root = folder.path();
};

TEST_P(DosFiles, OpenReadClose) {
  const FileCase& c = GetParam();
  Config config;
  config.directory = root / "disk";
  Program program("dos");
  for (std::size_t i = 0; i < std::strlen(c.name); ++i) program.patch8(NAME + i, c.name[i]);
  Machine machine(config, program.bytes);
  for (const Injection& i : c.injections) machine.fail_next(i.call, i.error, i.skip);
  ASSERT_EQ(machine.run().outcome, Outcome::Exited);

  auto result = [&](int i) {
    return CallResult{psp_word(machine, RESULTS + 4 * i), psp_word(machine, RESULTS + 4 * i + 2)};
  };
  EXPECT_EQ(result(0), c.open);
  EXPECT_EQ(result(1), c.read1);
  EXPECT_EQ(result(2), c.read2);
  // A successful close leaves AX undefined, as DOS does.
  EXPECT_EQ(result(3).carry, c.close.carry);
  if (c.close.carry) {
    EXPECT_EQ(result(3).ax, c.close.ax);
  }
  const std::size_t read = (c.read1.carry ? 0 : c.read1.ax);
  if (read > 0) {
    const auto bytes = machine.read_memory(machine.config().psp_segment * 16u + BUFFER, read);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("0123456789").substr(0, read));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DosFiles,
    ::testing::Values(
        FileCase{"short_read_then_end_of_file", "DATA.BIN", {}, SUCCEEDS(5), SUCCEEDS(10), SUCCEEDS(0), SUCCEEDS(5)},
        FileCase{"lower_case_name", "data.bin", {}, SUCCEEDS(5), SUCCEEDS(10), SUCCEEDS(0), SUCCEEDS(5)},
        FileCase{"missing_file", "nothere.bin", {}, FAILS(2), NOT_CALLED, NOT_CALLED, NOT_CALLED},
        FileCase{"parent_directory", "..\\data.bin", {}, FAILS(3), NOT_CALLED, NOT_CALLED, NOT_CALLED},
        FileCase{"parent_with_slash", "../data.bin", {}, FAILS(3), NOT_CALLED, NOT_CALLED, NOT_CALLED},
        FileCase{"sub_directory", "sub\\data.bin", {}, FAILS(3), NOT_CALLED, NOT_CALLED, NOT_CALLED},
        FileCase{"drive_letter", "C:DATA.BIN", {}, FAILS(3), NOT_CALLED, NOT_CALLED, NOT_CALLED},
        FileCase{"not_a_dos_name", "longername.bin", {}, FAILS(2), NOT_CALLED, NOT_CALLED, NOT_CALLED},
        FileCase{"link_out_of_the_folder", "OUT.BIN", {}, FAILS(2), NOT_CALLED, NOT_CALLED, NOT_CALLED},
        FileCase{"link_within_the_folder", "IN.BIN", {}, FAILS(2), NOT_CALLED, NOT_CALLED, NOT_CALLED},
        FileCase{"named_pipe", "PIPE.BIN", {}, FAILS(2), NOT_CALLED, NOT_CALLED, NOT_CALLED},
        FileCase{"file_past_the_size_cap", "BIG.BIN", {}, FAILS(5), NOT_CALLED, NOT_CALLED, NOT_CALLED},
        FileCase{
            "injected_open_failure", "DATA.BIN", {{DosCall::Open, 5, 0}}, FAILS(5), NOT_CALLED, NOT_CALLED, NOT_CALLED},
        // A failed read takes nothing from the file: the next one still gets all of it.
        FileCase{"injected_read_failure",
                 "DATA.BIN",
                 {{DosCall::Read, 5, 0}},
                 SUCCEEDS(5),
                 FAILS(5),
                 SUCCEEDS(10),
                 SUCCEEDS(5)},
        FileCase{"second_read_fails",
                 "DATA.BIN",
                 {{DosCall::Read, 30, 1}},
                 SUCCEEDS(5),
                 SUCCEEDS(10),
                 FAILS(30),
                 SUCCEEDS(5)},
        FileCase{"injected_close_failure",
                 "DATA.BIN",
                 {{DosCall::Close, 6, 0}},
                 SUCCEEDS(5),
                 SUCCEEDS(10),
                 SUCCEEDS(0),
                 FAILS(6)}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DosConsole, DisplayStringStopsAtTheDollarAndDisplayOutputAddsOneByte) {
  Machine machine(Config{}, Program("dos").bytes);  // empty name: the open fails
  ASSERT_EQ(machine.run().outcome, Outcome::Exited);
  EXPECT_EQ(machine.console(), "abX");
  EXPECT_EQ(machine.exit_code(), 0);
}

TEST(DosServices, UnsupportedCallsStopTheRunWithAMessage) {
  const std::vector<std::pair<std::vector<std::uint8_t>, std::string>> cases = {
      {{0xB4, 0x30, 0xCD, 0x21}, "DOS function 30h"},    // mov ah,30h; int 21h
      {{0xCD, 0x60}, "interrupt 60h"},                   // int 60h with no handler
      {{0xB4, 0x0E, 0xCD, 0x10}, "video function 0Eh"},  // mov ah,0Eh; int 10h
  };
  for (const auto& [code, expected] : cases) {
    Machine machine(Config{}, code);
    const RunResult result = machine.run();
    EXPECT_EQ(result.outcome, Outcome::Error) << expected;
    EXPECT_NE(result.message.find(expected), std::string::npos) << result.message;
  }
}

TEST(DosServices, VectorsSetThroughDosAreWhatGetVectorReturns) {
  // mov ax,2560h; mov dx,1234h; int 21h; mov ax,3560h; int 21h; mov [0],bx; mov [2],es; mov ax,4C00h; int 21h
  const std::vector<std::uint8_t> code = {0xB8, 0x60, 0x25, 0xBA, 0x34, 0x12, 0xCD, 0x21, 0xB8, 0x60, 0x35, 0xCD, 0x21,
                                          0x89, 0x1E, 0x00, 0x00, 0x8C, 0x06, 0x02, 0x00, 0xB8, 0x00, 0x4C, 0xCD, 0x21};
  Machine machine(Config{}, code);
  ASSERT_EQ(machine.run().outcome, Outcome::Exited);
  const std::uint16_t psp = machine.config().psp_segment;
  EXPECT_EQ(machine.read_word(0, 0x60 * 4), 0x1234);
  EXPECT_EQ(machine.read_word(0, 0x60 * 4 + 2), psp);
  EXPECT_EQ(machine.read_word(psp, 0), 0x1234);
  EXPECT_EQ(machine.read_word(psp, 2), psp);
}

TEST(DosServices, AnIntToAVectorTheProgramSetRunsItsHandler) {
  const std::vector<std::uint8_t> code = {0xB8, 0x60, 0x25,  // mov ax,2560h
                                          0xBA, 0x10, 0x01,  // mov dx,110h
                                          0xCD, 0x21,        // int 21h
                                          0xB0, 0x00,        // mov al,0
                                          0xCD, 0x60,        // int 60h
                                          0xB4, 0x4C,        // mov ah,4Ch
                                          0xCD, 0x21,        // int 21h
                                          0xB0, 0x2A,        // 110h: mov al,2Ah
                                          0xCF};             // iret
  Machine machine(Config{}, code);
  ASSERT_EQ(machine.run().outcome, Outcome::Exited);
  EXPECT_EQ(machine.exit_code(), 0x2A);
}

}  // namespace
}  // namespace vexo::machine::test
