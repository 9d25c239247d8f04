#pragma once
// The files written for one adapter: its screen image file and a PNG preview of it.

#include <string>
#include <vector>

#include "convert.hpp"

namespace vexo::picture {

struct OutputFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The screen image file and its PNG preview at native size.
std::vector<OutputFile> screen_files(Adapter adapter, const IndexGrid& grid);

}  // namespace vexo::picture
