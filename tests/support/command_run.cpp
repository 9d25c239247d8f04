// Running a shell command for a test and collecting its output and how it ended.
#include "support/command_run.hpp"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace vexo::test {

CommandRun run_command(const std::string& command_line) {
  const std::string command = command_line + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {-1, ""};
  CommandRun result{0, ""};
  std::array<char, 512> buffer;
  while (std::fgets(buffer.data(), buffer.size(), pipe) != nullptr) result.output += buffer.data();
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  // A shell reports a command that a signal ended as 128 + the signal's number.
  if (result.status > 128) result.signal = result.status - 128;
  return result;
}

}  // namespace vexo::test
