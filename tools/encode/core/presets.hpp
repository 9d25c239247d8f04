// Named settings for kinds of sound (vexo-encode --preset).
#pragma once

#include <optional>
#include <string_view>

#include "encode/core/encoder.hpp"

namespace vexo::encode {

enum class Preset { Speech, Music };

// The encoder's settings for a kind of sound; the plain defaults suit a mix of both.
EncodeOptions preset_options(Preset preset);

// "speech" or "music"; nothing for any other name.
std::optional<Preset> preset_named(std::string_view name);

}  // namespace vexo::encode
