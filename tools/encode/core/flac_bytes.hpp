// Decoding a FLAC file's bytes in memory, for the page, which has no libsndfile. FLAC is
// lossless, so the samples come out as libsndfile gives them to the command-line tool (each
// integer scaled by the same power of two, the channels mixed the same way) and both encode the
// same bits.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>

#include "encode/core/sound.hpp"

namespace vexo::encode {

// True when the bytes start like a FLAC stream (after an ID3v2 tag, which some writers put first).
bool looks_like_flac(std::span<const std::uint8_t> bytes);

// Decodes a native FLAC stream and mixes its channels to one (the mean). Throws UserError saying
// what is wrong when it is not such a file, holds no sound or lasts longer than max_seconds (by
// its header, checked before the samples take any memory). A file cut short or damaged part way
// is read up to its last whole frame, with the warning truncation_warning gives.
MonoSound parse_flac(std::span<const std::uint8_t> bytes, double max_seconds = HUGE_VAL);

}  // namespace vexo::encode
