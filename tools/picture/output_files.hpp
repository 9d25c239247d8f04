#pragma once
// Writing a set of files so that either all of them appear, complete, or none does.

#include <filesystem>
#include <vector>

#include "screen_files.hpp"

namespace vexo::picture {

// Writes each file to a temporary name in `folder`, and renames them into place only after
// all were written. Throws PictureError naming the file that failed; leaves nothing behind.
void write_all_or_nothing(const std::filesystem::path& folder, const std::vector<OutputFile>& files);

}  // namespace vexo::picture
