// How every host tool ends: its exit codes, the line its --help gives about them, and the one
// place that turns a bad command line or a failure into them.
#pragma once

#include <CLI/CLI.hpp>

#include <exception>
#include <iostream>

namespace vexo::cli {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
// The command line was wrong; nothing was done.
constexpr int EXIT_BAD_USAGE = 2;

inline constexpr const char* EXIT_STATUS_HELP =
    "Exit status: 0 when done, 1 when it failed (the message says why), 2 when the command line is wrong "
    "(then nothing is done).";

// The exit code for a bad command line, reported as CLI11 reports it (--help ends with EXIT_DONE).
inline int usage_exit(const CLI::App& app, const CLI::ParseError& e) {
  return app.exit(e) == 0 ? EXIT_DONE : EXIT_BAD_USAGE;
}

// Parses the command line and runs `work`, which returns the exit code. A bad command line,
// found while parsing or later by `work` (a CLI::ParseError), is reported as CLI11 reports it
// and ends with EXIT_BAD_USAGE; --help ends with EXIT_DONE; any other exception is printed as
// "NAME: message" and ends with `failed`.
template <typename Work>
int run_tool(CLI::App& app, int argc, char** argv, Work&& work, int failed = EXIT_FAILED) {
  try {
    app.parse(argc, argv);
    return work();
  } catch (const CLI::ParseError& e) {
    return usage_exit(app, e);
  } catch (const std::exception& e) {
    std::cerr << app.get_name() << ": " << e.what() << "\n";
    return failed;
  }
}

}  // namespace vexo::cli
