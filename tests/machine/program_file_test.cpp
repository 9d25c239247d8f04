// The runner's program file and its exit status: a file that is no regular file or is too big
// is refused before anything is read from it, and a program's own exit code reads differently
// from the runner's however alike the numbers are.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "support/command_run.hpp"
#include "support/shell_quoted.hpp"
#include "support/temp_folder.hpp"

namespace vexo::machine {
namespace {

namespace fs = std::filesystem;

// A run that would wait or read for long fails the test instead of holding it up.
const std::string RUNNER = "timeout 60 " + std::string(VEXO_MACHINE_COMMAND) + " ";
constexpr int FAILED = 125;
constexpr int STOPPED = 124;
constexpr std::uintmax_t ONE_MB = 1 << 20;

void write_bytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct ProgramFile {
  const char* name;
  // Makes the program file in the folder and returns its path.
  std::function<fs::path(const fs::path&)> make;
  const char* says;
  friend void PrintTo(const ProgramFile& file, std::ostream* out) { *out << file.name; }
};

class RefusedProgram : public ::testing::TestWithParam<ProgramFile> {};

TEST_P(RefusedProgram, IsRefusedBeforeItIsRead) {
  const vexo::test::TempFolder folder("vexo-machine-program");
  const fs::path program = GetParam().make(folder.path());
  const auto r = vexo::test::run_command(RUNNER + vexo::test::shell_quoted(program) + " --wall-limit 30");
  EXPECT_EQ(r.signal, 0) << r.output;
  EXPECT_EQ(r.status, FAILED) << r.output;
  const std::string says = "vexo-machine: " + program.string() + ": " + GetParam().says;
  EXPECT_NE(r.output.find(says), std::string::npos) << "expected \"" << says << "\" in:\n" << r.output;
  EXPECT_EQ(r.output.find("result:"), std::string::npos) << r.output;
}

fs::path endless_device(const fs::path&) { return "/dev/zero"; }

// Opening a FIFO for reading would wait for a writer that never comes.
fs::path fifo(const fs::path& folder) {
  const fs::path file = folder / "guest.com";
  EXPECT_EQ(::mkfifo(file.c_str(), 0600), 0);
  return file;
}

fs::path sparse_two_gigabytes(const fs::path& folder) {
  const fs::path file = folder / "guest.com";
  write_bytes(file, "\xCD\x20");
  fs::resize_file(file, std::uintmax_t{2} << 30);
  return file;
}

fs::path one_byte_too_many(const fs::path& folder) {
  const fs::path file = folder / "guest.exe";
  write_bytes(file, std::string(ONE_MB + 1, '\0'));
  return file;
}

INSTANTIATE_TEST_SUITE_P(BadInput, RefusedProgram,
                         ::testing::Values(ProgramFile{"endless_device", endless_device, "not a regular file"},
                                           ProgramFile{"fifo", fifo, "not a regular file"},
                                           ProgramFile{"sparse_two_gigabytes", sparse_two_gigabytes,
                                                       "2147483648 bytes, more than the 1 MB a program may have"},
                                           ProgramFile{"one_byte_too_many", one_byte_too_many,
                                                       "1048577 bytes, more than the 1 MB a program may have"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A file of exactly the bound is read, and left to the loader to judge.
TEST(ProgramFile, OfTheBoundIsReadAndJudgedByTheLoader) {
  const vexo::test::TempFolder folder("vexo-machine-program");
  write_bytes(folder / "guest.com", std::string(ONE_MB, '\x90'));
  const auto r = vexo::test::run_command(RUNNER + vexo::test::shell_quoted(folder / "guest.com"));
  EXPECT_EQ(r.status, FAILED) << r.output;
  EXPECT_NE(r.output.find(".COM image of 1048576 bytes does not fit in one segment"), std::string::npos) << r.output;
}

// Guests whose exit code is one of the runner's own, beside a guest the runner stops: the
// status alone is alike, standard error tells them apart.
TEST(ExitStatus, AProgramsOwnCodeIsToldFromTheRunnersByItsResultLine) {
  const vexo::test::TempFolder folder("vexo-machine-status");
  for (const int code : {2, 124, 125, 0, 255}) {
    // mov ax,4Cxxh; int 21h
    write_bytes(folder / "guest.com", std::string{'\xB8', static_cast<char>(code), '\x4C', '\xCD', '\x21'});
    const auto r = vexo::test::run_command(RUNNER + vexo::test::shell_quoted(folder / "guest.com"));
    EXPECT_EQ(r.status, code) << r.output;
    EXPECT_NE(r.output.find("result: exited, exit code " + std::to_string(code) + "\n"), std::string::npos) << r.output;
  }
  write_bytes(folder / "guest.com", "\xEB\xFE");  // jmp $
  const auto r = vexo::test::run_command(RUNNER + vexo::test::shell_quoted(folder / "guest.com") + " --time-limit 0.1");
  EXPECT_EQ(r.status, STOPPED) << r.output;
  EXPECT_NE(r.output.find("result: time limit\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("result: exited"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace vexo::machine
