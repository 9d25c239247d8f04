// Running a tool under strace with one system call made to fail, for the tests of failed writes.
#include "support/fault_injection.hpp"

#include "support/command_run.hpp"

namespace vexo::test {

std::string strace_problem() {
  const CommandRun probe = run_command("strace -f -o /dev/null -e inject=getpid:retval=1 true");
  if (probe.status == 0) return {};
  return "strace cannot trace here (not installed, or ptrace not allowed): " + probe.output;
}

std::string with_fault(const std::string& injection, const std::string& command_line) {
  return "strace -f -o /dev/null -e inject=" + injection + " " + command_line;
}

}  // namespace vexo::test
