// Output files named by their own paths, each put in place by itself through an output set of
// its folder: for a tool whose files do not belong together and may lie in different folders.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "output/output_set.hpp"

namespace vexo::output {

// Throws OutputError naming the file when two of `files` are one, when check_output refuses
// one, or when its folder does not exist; for a tool to call before it starts its work.
void check_files(const std::vector<std::filesystem::path>& files, const std::vector<std::filesystem::path>& inputs);

// Writes the file through writer, whole, and puts it in place; `tool` names the run in messages.
void write_file(const std::filesystem::path& file, const std::string& tool,
                const std::vector<std::filesystem::path>& inputs, const OutputSet::Writer& writer);

// A file written while other work goes on (a log written as a run goes), open on its temporary
// from the start and put in place only by commit(); one never committed leaves nothing.
class StreamedFile {
 public:
  StreamedFile(const std::filesystem::path& file, const std::string& tool,
               const std::vector<std::filesystem::path>& inputs);
  const OpenFile& file() const { return file_; }
  void commit() { set_.commit(); }

 private:
  OutputSet set_;
  OpenFile file_;
};

}  // namespace vexo::output
