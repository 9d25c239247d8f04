// A path as one word of a shell command line, for the tests and benchmarks that run tools.
#pragma once

#include <filesystem>
#include <string>

namespace vexo::test {

// The path in single quotes, each quote inside it closed, escaped and reopened, so that no
// character of the name means anything to the shell.
std::string shell_quoted(const std::filesystem::path& path);

}  // namespace vexo::test
