// Sound made on the spot for measuring and testing the encoder.
#pragma once

#include <string>
#include <vector>

#include "encode/files/audio_file.hpp"

namespace vexo::encode {

// A loop of chords, bass, a melody with harmonics and noise percussion, alternating quiet and
// loud sections every 16 seconds. The same every time.
MonoSound synthetic_music(double seconds, int rate_hz);

struct Clip {
  std::string name;
  MonoSound sound;
};

// The encoder is tuned on one set and judged on the other; neither shares a voice, a text, a
// piece or an instrument with the other.
enum class ClipSet { Tuning, HeldOut };

// Speech by espeak-ng, music rendered by fluidsynth with the General MIDI soundfont from a
// MIDI file written here, and the two mixed by sox; the held-out set adds synthetic_music.
// Clips whose tools cannot be run are left out and their names added to `missing`.
std::vector<Clip> clip_set(ClipSet set, std::vector<std::string>& missing);

}  // namespace vexo::encode
