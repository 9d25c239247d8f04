#pragma once
// The whole conversion: a picture in, screen image files and their previews out.

#include <string>
#include <vector>

#include "dither.hpp"
#include "image.hpp"
#include "resample.hpp"
#include "screen_format.hpp"

namespace vexo::picture {

struct ConvertOptions {
  Framing framing = Framing::Crop;
  DitherMethod dither = DitherMethod::Search;
};

// The colours dithering aims at. The Hercules lit pixel counts as the monitor's full
// brightness, whatever tint the monitor (or an emulator's grey) gives it.
Palette dither_palette(Adapter adapter);

IndexGrid convert_picture(const LinearImage& picture, Adapter adapter, const ConvertOptions& options);

struct OutputFile {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The screen image file and its PNG preview at native size.
std::vector<OutputFile> screen_files(Adapter adapter, const IndexGrid& grid);

}  // namespace vexo::picture
