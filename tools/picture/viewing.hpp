// How far the viewer sits from the screen, and how much the eye blurs neighbouring dots there.
#pragma once

#include <string_view>

namespace vexo::picture {

enum class ViewDistance { Near, Normal, Far };

struct ViewName {
  ViewDistance view;
  std::string_view name;
  double screen_widths;  // the viewer's distance from the screen
  std::string_view seen;
};

inline constexpr ViewName VIEW_NAMES[] = {
    {ViewDistance::Near, "near", 1, "single dots and thin lines can be made out"},
    {ViewDistance::Normal, "normal", 2, "as at a desk; dots blend into tones"},
    {ViewDistance::Far, "far", 4, "across a room; only areas and large shapes count"},
};

constexpr const ViewName& view_name(ViewDistance view) {
  for (const ViewName& v : VIEW_NAMES)
    if (v.view == view) return v;
  return VIEW_NAMES[1];
}

// The eye's blur grows with the distance: a Gaussian whose sigma, in viewing units (CGA pixel
// widths, 1/320 of the screen's width), is this much per screen width of distance.
inline constexpr double EYE_BLUR_PER_SCREEN_WIDTH = 0.6;

constexpr double eye_blur(ViewDistance view) { return EYE_BLUR_PER_SCREEN_WIDTH * view_name(view).screen_widths; }

}  // namespace vexo::picture
