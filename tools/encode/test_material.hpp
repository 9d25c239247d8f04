// Sound made on the spot for measuring and testing the encoder.
#pragma once

#include <optional>

#include "audio_file.hpp"

namespace vexo::encode {

// A loop of chords, bass, a melody with harmonics and noise percussion, alternating quiet and
// loud sections every 16 seconds. The same every time.
MonoSound synthetic_music(double seconds, int rate_hz);

// A few English sentences spoken by espeak-ng; nothing when espeak-ng cannot be run.
std::optional<MonoSound> spoken_sentences();

}  // namespace vexo::encode
