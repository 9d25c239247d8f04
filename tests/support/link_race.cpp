// Planting links at a running tool's temporaries, as a process sharing its folder could.
#include "support/link_race.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace vexo::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* OUTSIDE_TEXT = "a file of someone else's, outside the folder\n";
constexpr const char* REPORT = "another process put something at";

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Run {
  int status;
  std::string output;
};

Run run_planting(const std::string& command_line, const fs::path& folder, const std::vector<std::string>& names,
                 const fs::path& target, const fs::path& output) {
  // exec keeps the shell's process id for the tool, so that the temporaries' names are known.
  const std::string command = "exec " + command_line + " >'" + output.string() + "' 2>&1";
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (child < 0) return {-1, "cannot start the command"};
  std::vector<std::string> temporaries;
  for (const std::string& name : names) {
    temporaries.push_back((folder / (".vexo-tmp-" + std::to_string(child) + "-" + name)).string());
  }
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    for (const std::string& temporary : temporaries) {
      // A new link renamed over the name replaces even a file the tool has made there.
      const std::string link = temporary + ".planted";
      ::unlink(link.c_str());
      if (::symlink(target.c_str(), link.c_str()) == 0) ::rename(link.c_str(), temporary.c_str());
    }
  }
  for (const std::string& temporary : temporaries) ::unlink((temporary + ".planted").c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, contents(output)};
}

}  // namespace

LinkRace race_links(const std::string& command_line, const fs::path& folder, const std::vector<std::string>& names,
                    int reports, int runs) {
  const fs::path outside = folder.parent_path() / (folder.filename().string() + ".outside");
  const fs::path output = folder.parent_path() / (folder.filename().string() + ".output");
  std::ofstream(outside) << OUTSIDE_TEXT;
  LinkRace race;
  while (race.runs < runs && race.reported < reports) {
    const Run run = run_planting(command_line, folder, names, outside, output);
    const std::string which = "run " + std::to_string(++race.runs) + ": ";
    if (contents(outside) != OUTSIDE_TEXT) {
      race.problems.push_back(which + "the file outside changed");
      std::ofstream(outside) << OUTSIDE_TEXT;
    }
    for (const std::string& name : names) {
      if (fs::is_symlink(folder / name)) race.problems.push_back(which + name + " is a link");
    }
    if (run.status != 0 && run.output.find(REPORT) != std::string::npos) {
      ++race.reported;
    } else if (run.status != 0) {
      race.problems.push_back(which + "exit " + std::to_string(run.status) + ": " + run.output);
    }
  }
  fs::remove(outside);
  fs::remove(output);
  return race;
}

}  // namespace vexo::test
