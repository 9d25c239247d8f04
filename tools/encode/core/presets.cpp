// The settings each --preset names.
#include "encode/core/presets.hpp"

namespace vexo::encode {

// Chosen by the listener measure (bench-encode, the tuning half: the corpus's and the tuning
// clips, 2027-01-04, with the floor under the search), judged on the held-out half. Music did best
// with a third of the default's weight on the slow error (1.0: 24.62 / 25.96 / 28.90 dB mean
// noise-to-mask ratio over the tuning half against 25.13 / 26.27 / 29.47 for the default), for
// a little more of the small cone's travel (4.10 against 3.88 dB over the music's own); following
// the masking more closely (1.2) no longer gained. A voice keeps the default.
constexpr TrellisSettings SPEECH_TRELLIS{};
constexpr TrellisSettings MUSIC_TRELLIS{.dc_weight = 1.0};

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
