#include "presets.hpp"

namespace vexo::encode {

// Chosen on the tuning clips by the listener measure (bench-encode --set tuning): speech
// carries less energy high up to hide the whistle under, so it takes a milder whistle weight
// than music, whose noise a bright mix masks less than the ear forgives on a voice.
EncodeOptions preset_options(Preset preset) {
  EncodeOptions o;
  switch (preset) {
    case Preset::Speech:
      o.trellis.whistle_weight = 2.0;
      break;
    case Preset::Music:
      o.trellis.whistle_weight = 4.0;
      break;
  }
  return o;
}

std::optional<Preset> preset_named(std::string_view name) {
  if (name == "speech") return Preset::Speech;
  if (name == "music") return Preset::Music;
  return std::nullopt;
}

}  // namespace vexo::encode
