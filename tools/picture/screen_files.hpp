// The files written for one adapter: its screen image file and a PNG preview of it.
#pragma once

#include <string>
#include <vector>

#include "picture/convert.hpp"
#include "picture/preview.hpp"

namespace vexo::picture {

struct OutputFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The screen image file and its PNG preview, in the given shape.
std::vector<OutputFile> screen_files(Adapter adapter, const IndexGrid& grid,
                                     PreviewShape preview = PreviewShape::Screen);

}  // namespace vexo::picture
