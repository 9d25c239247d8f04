// The --version flag every host tool carries, with the project's one version number (from
// the build), in the form help2man reads: "vexo-encode 1.0.0"; and the footer and flag that
// the tools with the common exit codes share.
#pragma once

#include <CLI/CLI.hpp>

#include "cli/tool_main.hpp"

namespace vexo::cli {

// The flag names the tool by the app's own name.
inline void add_version_flag(CLI::App& app) { app.set_version_flag("--version", app.get_name() + " " + VEXO_VERSION); }

// For the tools that end only with EXIT_DONE, EXIT_FAILED or EXIT_BAD_USAGE: the --help
// footer that says so, and --version.
inline void describe_tool(CLI::App& app) {
  app.footer(EXIT_STATUS_HELP);
  add_version_flag(app);
}

}  // namespace vexo::cli
