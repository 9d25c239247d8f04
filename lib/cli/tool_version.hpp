// The --version flag every host tool carries, with the project's one version number (from
// the build), in the form help2man reads: "vexo-encode 1.0.0".
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace vexo::cli {

inline void add_version_flag(CLI::App& app, const std::string& tool) {
  app.set_version_flag("--version", tool + " " + VEXO_VERSION);
}

}  // namespace vexo::cli
