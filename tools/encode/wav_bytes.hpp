// Reading a WAV file's bytes in memory, for the page, which cannot hand the encoder a file. The
// samples come out as libsndfile gives them to the command-line tool, so both encode the same.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

#include "sound.hpp"

namespace vexo::encode {

// True when the bytes start like a RIFF WAVE file.
bool looks_like_wav(std::span<const std::uint8_t> bytes);

// Reads PCM (8, 16, 24 or 32 bits) or IEEE float (32 or 64 bits) WAV, plain or extensible, and
// mixes its channels to one (the mean). Throws UserError saying what is wrong when the file is
// not such a WAV, is damaged, holds no sound or lasts longer than max_seconds (checked before
// the samples take any memory).
MonoSound parse_wav(std::span<const std::uint8_t> bytes, double max_seconds = HUGE_VAL);

}  // namespace vexo::encode
