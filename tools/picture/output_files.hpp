// Writing a set of files so that either all of them appear, complete, or none does.
#pragma once

#include <filesystem>
#include <vector>

#include "picture/screen_files.hpp"

namespace vexo::picture {

// Writes the files through the tools' shared output set (temporaries first, then renamed into
// place, an interrupted replacement finished by the next run). Throws UserError naming the
// file that failed; leaves nothing behind. No file may replace `input`.
void write_all_or_nothing(const std::filesystem::path& folder, const std::vector<OutputFile>& files,
                          const std::filesystem::path& input = {});

}  // namespace vexo::picture
