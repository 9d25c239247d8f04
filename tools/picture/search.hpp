// Refining a dithered screen for how it is seen: a viewer's eye blurs neighbouring dots together,
// so the best screen is the one whose blurred light differs least from the blurred picture.
#pragma once

#include "picture/dither.hpp"
#include "picture/screen_format.hpp"

namespace vexo::picture {

// Starting from `start` (e.g. error diffusion), repeatedly recolours single pixels and swaps
// neighbouring ones wherever that brings the screen, as seen from the given distance, closer to
// `image`, for pixels of the given size on the screen.
IndexGrid refine_for_viewing(const LinearImage& image, const Palette& palette, IndexGrid start, PixelSize pixel,
                             ViewDistance view);

}  // namespace vexo::picture
