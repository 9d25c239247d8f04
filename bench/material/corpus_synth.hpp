// The corpus's music synthesised here, sample by sample: what a General MIDI soundfont does not
// have, a sub-bass under electronic music and the square waves of a game console's sound chip.
#pragma once

#include "encode/core/sound.hpp"
#include "material/composing.hpp"

namespace vexo::encode {

// Four-on-the-floor kick, a sine sub-bass between 41 and 82 Hz ducked by it, noise hats and
// claps, a saw lead and a pad.
MonoSound electronic_sound(const Variation& v, double seconds, int rate_hz);

// Two pulse-wave leads (one an arpeggio), a stepped triangle bass and noise drums, their
// pitches and volumes moved once a video frame as a console's sound driver does.
MonoSound chiptune_sound(const Variation& v, double seconds, int rate_hz);

}  // namespace vexo::encode
