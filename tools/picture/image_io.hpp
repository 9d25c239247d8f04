// Reading PNG and JPEG files and encoding PNG previews.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "error/user_error.hpp"
#include "picture/convert.hpp"
#include "picture/image.hpp"

namespace vexo::picture {

// Reads a PNG or JPEG whole, flattening any transparency onto black. Throws UserError when
// the file is missing, is neither format, is larger than MAX_PIXELS, or is corrupt or truncated.
Srgb8Image load_srgb8(const std::filesystem::path& path);

inline LinearImage load_image(const std::filesystem::path& path) { return to_linear(load_srgb8(path)); }

}  // namespace vexo::picture
