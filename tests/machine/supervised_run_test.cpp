// The watcher of a run in a child process: the child's own status passes through, and a
// crash, a hang or a memory blow-up ends with the watcher's status and a message naming the
// guest and how far it got.
#include "supervised_run.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <thread>
#include <vector>

namespace vexo::machine::tools {
namespace {

constexpr int STOPPED = 124;
constexpr int FAILED = 125;
const Watch WATCH{"guest.com", 0.5, std::size_t{64} << 20, STOPPED, FAILED};

struct Job {
  const char* name;
  int (*body)(Progress&);
  int status;
  const char* says;  // in standard error; empty: nothing from the watcher
  friend void PrintTo(const Job& job, std::ostream* out) { *out << job.name; }
};

class Supervised : public ::testing::TestWithParam<Job> {};

TEST_P(Supervised, EndsWithTheStatusAndTheReason) {
  ::testing::internal::CaptureStderr();
  const int status = run_supervised(WATCH, GetParam().body);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, GetParam().status);
  if (*GetParam().says == 0)
    EXPECT_EQ(said, "");
  else
    EXPECT_NE(said.find(GetParam().says), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Watcher, Supervised,
    ::testing::Values(Job{"own_status", [](Progress&) { return 42; }, 42, ""},
                      Job{"crash",
                          [](Progress& p) {
                            p.emulated_seconds = 1.5;
                            std::raise(SIGABRT);  // as an assertion inside the CPU library would
                            return 0;
                          },
                          FAILED, "the emulated CPU crashed (Aborted) running guest.com at emulated time 1.500 s"},
                      Job{"hang",
                          [](Progress& p) {
                            p.emulated_seconds = 0.25;
                            for (;;) pause();
                            return 0;
                          },
                          STOPPED,
                          "stopped: wall-clock limit of 0.5 s reached (the CPU did not stop) running guest.com at "
                          "emulated time 0.250 s"},
                      Job{"memory_blow_up",
                          [](Progress&) {
                            std::vector<std::vector<char>> held;
                            for (;;) {
                              held.emplace_back(std::size_t{8} << 20);
                              std::memset(held.back().data(), 1, held.back().size());
                              std::this_thread::sleep_for(std::chrono::milliseconds(5));
                            }
                            return 0;
                          },
                          STOPPED, "stopped: resident memory above 64 MB running guest.com"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexo::machine::tools
