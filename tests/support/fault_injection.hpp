// Faults injected into one system call of a tool's run with strace (a full disk, a kill at a
// given moment), for the tests of the tools' outputs.
#pragma once

#include <string>

namespace vexo::test {

// Why strace cannot inject faults here (not installed, or tracing not allowed); empty when it can.
std::string strace_problem();

// command_line run under strace with `injection` (e.g. "write:error=ENOSPC:when=3") applied to
// the command's process and its threads.
std::string with_fault(const std::string& injection, const std::string& command_line);

}  // namespace vexo::test
