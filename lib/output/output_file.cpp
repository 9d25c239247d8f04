// Output files named by their own paths: checked together, each written as a set of one.
#include "output/output_file.hpp"

#include <map>

namespace vexo::output {
namespace {

namespace fs = std::filesystem;

fs::path folder_of(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// One name for each place, however it is spelt: ./x, x and a/../x are one file, and so are two
// paths through a link to one folder.
fs::path place_of(const fs::path& file) {
  std::error_code ec;
  const fs::path folder = fs::weakly_canonical(fs::absolute(folder_of(file), ec), ec);
  return folder / file.filename();
}

}  // namespace

void check_files(const std::vector<fs::path>& files, const std::vector<fs::path>& inputs) {
  std::map<fs::path, fs::path> seen;  // place, the file as it was given
  for (const fs::path& file : files) {
    if (file.filename().empty() || file.filename() == "." || file.filename() == "..") {
      throw OutputError(file.string() + ": not a file name");
    }
    const auto [first, added] = seen.emplace(place_of(file), file);
    if (!added) {
      throw OutputError(file.string() + ": is also given as " + first->second.string() +
                        "; two outputs cannot share a file");
    }
  }
  for (const fs::path& file : files) {
    check_output(file, inputs);
    // A path's folders are the user's to make: a mistyped one is not made for them.
    std::error_code ec;
    if (!fs::is_directory(folder_of(file), ec)) {
      throw OutputError(file.string() + ": cannot create it (no folder " + folder_of(file).string() + ")");
    }
  }
}

void write_file(const fs::path& file, const std::string& tool, const std::vector<fs::path>& inputs,
                const OutputSet::Writer& writer) {
  OutputSet set(folder_of(file), tool, inputs);
  set.add(file.filename().string(), writer);
  set.commit();
}

StreamedFile::StreamedFile(const fs::path& file, const std::string& tool, const std::vector<fs::path>& inputs)
    : set_(folder_of(file), tool, inputs), file_(set_.open(file.filename().string())) {}

}  // namespace vexo::output
