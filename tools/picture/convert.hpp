// The whole conversion in memory: a picture in, the screen's pixels out.
#pragma once

#include "picture/dither.hpp"
#include "picture/image.hpp"
#include "picture/resample.hpp"
#include "picture/screen_format.hpp"

namespace vexo::picture {

struct ConvertOptions {
  Framing framing = Framing::Crop;
  DitherMethod dither = DitherMethod::Search;
  ViewDistance view = ViewDistance::Normal;  // what the search dither aims at
};

// The colours dithering aims at. The Hercules lit pixel counts as the monitor's full
// brightness, whatever tint the monitor (or an emulator's grey) gives it.
Palette dither_palette(Adapter adapter);

// 8-bit sRGB to linear light, through the sRGB curve.
LinearImage to_linear(const Srgb8Image& image);

IndexGrid convert_picture(const SourcePicture& picture, Adapter adapter, const ConvertOptions& options);

}  // namespace vexo::picture
