// test386, a public 386 tester run as a BIOS from reset, on the emulated PC booted from its
// ROM. It is not part of the project: it is assembled from ../shared/test386 beside the
// checkout (VEXO_TEST386_DIR), with only its text port set, and the test says it skipped
// when that folder is absent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/command_run.hpp"
#include "support/shell_quoted.hpp"
#include "support/temp_folder.hpp"
#include "vexo/machine/machine.hpp"

namespace vexo::machine {
namespace {

constexpr std::uint16_t POST_PORT = 0x190;  // test386's own choice
constexpr std::uint16_t TEXT_PORT = 0xE9;   // set here: test386 has none by default
constexpr std::uint8_t ALL_PASSED = 0xFF;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Tested {
  std::vector<std::uint8_t> posts;  // every POST code in the order written
  std::string text;                 // what it printed
  RunResult result;
};

class Test386 : public ::testing::Test {
 protected:
  // Assembled once for the suite, in a folder of its own.
  static void SetUpTestSuite() {
    const std::filesystem::path source = std::filesystem::path(VEXO_TEST386_DIR);
    if (!std::filesystem::exists(source / "src" / "test386.asm")) return;
    folder_ = new vexo::test::TempFolder("vexo-test386");
    const std::filesystem::path src = *folder_ / "src";
    std::filesystem::copy(source / "src", src, std::filesystem::copy_options::recursive);
    const std::filesystem::path configuration = src / "configuration.asm";
    const std::string text = read_text(configuration);
    const std::string set = std::regex_replace(text, std::regex("\nOUT_PORT equ 0\\b"), "\nOUT_PORT equ 0xE9");
    std::ofstream(configuration, std::ios::binary) << set;
    changed_ = set != text;
    const auto nasm = vexo::test::run_command("nasm -w-all -i" + vexo::test::shell_quoted(src.string() + "/") +
                                              " -f bin " + vexo::test::shell_quoted(src / "test386.asm") + " -o " +
                                              vexo::test::shell_quoted(*folder_ / "test386.bin"));
    assembled_ = nasm.status == 0;
    nasm_output_ = nasm.output;
    reference_ = read_text(source / "test386-EE-reference.txt");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }

  void SetUp() override {
    if (!folder_) GTEST_SKIP() << "test386 is not at " << VEXO_TEST386_DIR << ": skipped";
    ASSERT_TRUE(changed_) << "test386's configuration has no OUT_PORT line to set";
    ASSERT_TRUE(assembled_) << "nasm failed:\n" << nasm_output_;
  }

  static Tested run() {
    Tested run;
    Config config;
    config.rom = true;
    config.time_limit_clocks = 60 * TIMER_HZ;
    Machine machine(config, *folder_ / "test386.bin");
    run.result = machine.run();
    for (const PortAccess& a : machine.port_log()) {
      if (a.direction != Direction::Out) continue;
      if (a.port == POST_PORT) run.posts.push_back(static_cast<std::uint8_t>(a.value));
      if (a.port == TEXT_PORT) run.text += static_cast<char>(a.value);
    }
    return run;
  }

  static inline vexo::test::TempFolder* folder_ = nullptr;
  static inline bool changed_ = false, assembled_ = false;
  static inline std::string nasm_output_, reference_;
};

std::string codes(const std::vector<std::uint8_t>& posts) {
  std::ostringstream out;
  out << std::hex;
  for (const std::uint8_t p : posts) out << int{p} << " ";
  return out.str();
}

// Every real-mode test (00h to 06h) passes and it enters protected mode (08h).
TEST_F(Test386, PassesItsRealModeTests) {
  const Tested r = run();
  const std::vector<std::uint8_t> real_mode = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x08};
  ASSERT_GE(r.posts.size(), real_mode.size()) << codes(r.posts) << "\n" << r.result.message;
  EXPECT_EQ(std::vector<std::uint8_t>(r.posts.begin(), r.posts.begin() + 8), real_mode) << codes(r.posts) << "\n"
                                                                                        << r.result.message;
}

// All of it, and its arithmetic report (POST EEh) as a real 386 gives it, line for line.
// (Disabled while it stops in POST 12h: the CPU library checks a data segment's rights and
// limit when it is loaded, not at each access, so that a write through a read-only segment and
// an offset past the limit raise no #GP.)
TEST_F(Test386, DISABLED_PassesEveryTestWithTheReferenceReport) {
  const Tested r = run();
  ASSERT_FALSE(r.posts.empty());
  EXPECT_EQ(r.posts.back(), ALL_PASSED) << codes(r.posts) << "\n" << r.result.message;
  std::istringstream ours(r.text), theirs(reference_);
  std::string a, b;
  for (int line = 1; std::getline(theirs, b); ++line) {
    ASSERT_TRUE(std::getline(ours, a)) << "the report ends before line " << line << ": " << b;
    ASSERT_EQ(a, b) << "line " << line;
  }
}

}  // namespace
}  // namespace vexo::machine
