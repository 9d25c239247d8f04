// Reading a WAV file's bytes in memory, for the page, which cannot hand the encoder a file. The
// samples come out as libsndfile gives them to the command-line tool, so both encode the same.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "encode/core/sound.hpp"

namespace vexo::encode {

// True when the bytes start like a RIFF WAVE file.
bool looks_like_wav(std::span<const std::uint8_t> bytes);

struct WavFormat {
  std::uint16_t code = 0;  // 1 PCM, 3 IEEE float (an extensible file's sub-format)
  int channels = 0;
  int rate_hz = 0;
  int bits = 0;

  std::size_t frame_bytes() const { return static_cast<std::size_t>(channels) * (bits / 8); }
};

// Where a WAV file's samples lie, from its header.
struct WavData {
  WavFormat format;
  std::size_t offset = 0;       // of the first sample in the bytes
  std::size_t held_frames = 0;  // whole frames the bytes hold of the data chunk
  // What the data chunk's size promises; none for the size a writer leaves when it cannot go
  // back to fill it in. More than held_frames in a truncated file.
  std::optional<std::uint64_t> claimed_frames;
};

// Reads the chunks up to the data chunk: the bytes may be the file's first part only. Throws
// UserError as parse_wav does when the header is not of a WAV taken here.
WavData read_wav_header(std::span<const std::uint8_t> bytes);

// Reads PCM (8, 16, 24 or 32 bits) or IEEE float (32 or 64 bits) WAV, plain or extensible, and
// mixes its channels to one (the mean). Throws UserError saying what is wrong when the file is
// not such a WAV, is damaged, holds no sound or lasts longer than max_seconds (checked before
// the samples take any memory). A truncated file is read as far as it goes, with the warning
// truncation_warning gives.
MonoSound parse_wav(std::span<const std::uint8_t> bytes, double max_seconds = HUGE_VAL);

}  // namespace vexo::encode
