// The settings each --preset names.
#include "presets.hpp"

namespace vexo::encode {

// Chosen by the listener measure (bench-encode, tuning set, 2026-12-26, with the faint tail held
// at rest), judged on the held-out set. Music did best following the masking more closely than
// the default (1.2: 20.96 / 23.95 / 33.35 dB on the tuning music against 21.78 / 23.97 / 33.91;
// 0.8 lost 12 dB under the emulator), and as well as the default on the held-out music. A voice
// keeps the default: without the masking weighting it scored 0.3-2.5 dB better on the tuning
// speech but 6-7 dB worse on the held-out speech, a choice that did not carry over.
constexpr TrellisSettings SPEECH_TRELLIS{};
constexpr TrellisSettings MUSIC_TRELLIS{.mask_depth = 1.2};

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
