// The settings each --preset names.
#include "presets.hpp"

namespace vexo::encode {

// Chosen by the listener measure (bench-encode, tuning set). For a voice the plain defaults did
// best of the settings tried; music, which masks more of its own noise, does better with the
// masking weighting followed less closely (0.8 against 1), so that more of the noise goes where
// the in-band weighting wants it.
constexpr TrellisSettings SPEECH_TRELLIS{};
constexpr TrellisSettings MUSIC_TRELLIS{.mask_depth = 0.8};

EncodeOptions preset_options(Preset preset) {
  EncodeOptions o;
  o.trellis = preset == Preset::Speech ? SPEECH_TRELLIS : MUSIC_TRELLIS;
  return o;
}

std::optional<Preset> preset_named(std::string_view name) {
  if (name == "speech") return Preset::Speech;
  if (name == "music") return Preset::Music;
  return std::nullopt;
}

}  // namespace vexo::encode
