// Running a command as a user would from the shell, for tests of the command-line tools.
#pragma once

#include <string>

namespace vexo::test {

struct CommandRun {
  int status;          // the exit code, or -1 when the command did not end normally
  std::string output;  // standard output and error together
  int signal = 0;      // the signal that ended the command, or 0
};

// Runs command_line through the shell.
CommandRun run_command(const std::string& command_line);

}  // namespace vexo::test
