// The settings each --preset names.
#include "presets.hpp"

namespace vexo::encode {

// Chosen by the listener measure (bench-encode). For a voice the plain defaults did best of
// all the settings tried that still play quiet sounds, so the speech preset holds them fixed.
// Music fills the band and masks more: it takes less noise emphasis towards the highs, a
// lighter whistle weight and a lighter hold on the line's balance, so that very quiet
// passages (more than about 17 dB under the drive) fall silent instead of hissing.
constexpr TrellisSettings SPEECH_TRELLIS{
    .paths = 16, .depth = 48, .dc_weight = 7.0, .whistle_weight = 6.0, .noise_tilt = 0.4};
constexpr TrellisSettings MUSIC_TRELLIS{
    .paths = 16, .depth = 48, .dc_weight = 3.0, .whistle_weight = 3.0, .noise_tilt = 0.3};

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
