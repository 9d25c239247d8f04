// The attack of a process that shares a tool's output folder: links planted, over and over, at
// the names the tool's temporaries take while it runs, for the tests of the tools' outputs.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vexo::test {

struct LinkRace {
  int runs = 0;
  int reported = 0;                   // runs that failed saying that another process interfered
  std::vector<std::string> problems;  // a file outside changed, a link in place, a failure unexplained
};

// Runs command_line through the shell, again and again, while this process keeps putting links
// to a file outside `folder` at its temporaries' names there (".vexo-tmp-PID-NAME" for each of
// `names`), in place of whatever is there, until the run ends. Stops after `reports` runs that
// reported it, or `runs` runs.
LinkRace race_links(const std::string& command_line, const std::filesystem::path& folder,
                    const std::vector<std::string>& names, int reports = 2, int runs = 6);

}  // namespace vexo::test
