// Parsing WAV bytes in memory, the same samples libsndfile reads.
#include "encode/core/wav_bytes.hpp"

#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "error/user_error.hpp"

namespace vexo::encode {
namespace {

constexpr std::uint16_t FORMAT_PCM = 1;
constexpr std::uint16_t FORMAT_FLOAT = 3;
constexpr std::uint16_t FORMAT_EXTENSIBLE = 0xFFFE;
constexpr std::size_t RIFF_HEADER_BYTES = 12;
constexpr std::size_t CHUNK_HEADER_BYTES = 8;
constexpr std::size_t FMT_BYTES = 16;
// In an extensible fmt chunk, the sub-format's first two bytes hold the plain format code.
constexpr std::size_t SUB_FORMAT_OFFSET = 24;

std::uint32_t le(std::span<const std::uint8_t> b, std::size_t at, std::size_t bytes) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i) v |= static_cast<std::uint32_t>(b[at + i]) << (8 * i);
  return v;
}

// A data chunk of this size was left by a writer that never came back to fill it in.
constexpr std::uint32_t UNKNOWN_SIZE = 0xFFFFFFFF;

// One sample as a float, scaled as libsndfile scales it: integers by a power of two to +/-1.
float sample(std::span<const std::uint8_t> b, std::size_t at, const WavFormat& f) {
  if (f.code == FORMAT_FLOAT) {
    if (f.bits == 32) {
      const std::uint32_t raw = le(b, at, 4);
      float v;
      std::memcpy(&v, &raw, sizeof v);
      return v;
    }
    const std::uint64_t raw = le(b, at, 4) | (static_cast<std::uint64_t>(le(b, at + 4, 4)) << 32);
    double v;
    std::memcpy(&v, &raw, sizeof v);
    return static_cast<float>(v);
  }
  switch (f.bits) {
    case 8: return static_cast<float>(static_cast<int>(b[at]) - 128) * (1.0f / 0x80);
    case 16: return static_cast<float>(static_cast<std::int16_t>(le(b, at, 2))) * (1.0f / 0x8000);
    // 24 bits are placed at the top of 32, as libsndfile does, before the same scaling.
    case 24: return static_cast<float>(static_cast<std::int32_t>(le(b, at, 3) << 8)) * (1.0f / 0x80000000u);
    default: return static_cast<float>(static_cast<std::int32_t>(le(b, at, 4))) * (1.0f / 0x80000000u);
  }
}

WavFormat read_format(std::span<const std::uint8_t> chunk) {
  if (chunk.size() < FMT_BYTES) throw UserError("the WAV's format chunk is too short (damaged file)");
  WavFormat f{static_cast<std::uint16_t>(le(chunk, 0, 2)), static_cast<int>(le(chunk, 2, 2)),
              static_cast<int>(std::min<std::uint32_t>(le(chunk, 4, 4), INT32_MAX)),
              static_cast<int>(le(chunk, 14, 2))};
  if (f.code == FORMAT_EXTENSIBLE) {
    if (chunk.size() < SUB_FORMAT_OFFSET + 2) throw UserError("the WAV's format chunk is too short (damaged file)");
    f.code = static_cast<std::uint16_t>(le(chunk, SUB_FORMAT_OFFSET, 2));
  }
  const bool pcm = f.code == FORMAT_PCM && (f.bits == 8 || f.bits == 16 || f.bits == 24 || f.bits == 32);
  const bool floating = f.code == FORMAT_FLOAT && (f.bits == 32 || f.bits == 64);
  if (!pcm && !floating) {
    throw UserError("a WAV of a kind that cannot be read here (format " + std::to_string(f.code) + ", " +
                    std::to_string(f.bits) + " bits): save it as 16-bit PCM WAV or as FLAC");
  }
  if (f.channels < 1 || f.channels > MAX_CHANNELS || f.rate_hz < 1) throw UserError("the WAV's header is not valid");
  return f;
}

}  // namespace

bool looks_like_wav(std::span<const std::uint8_t> bytes) {
  return bytes.size() >= RIFF_HEADER_BYTES && std::memcmp(bytes.data(), "RIFF", 4) == 0 &&
         std::memcmp(bytes.data() + 8, "WAVE", 4) == 0;
}

WavData read_wav_header(std::span<const std::uint8_t> bytes) {
  if (!looks_like_wav(bytes)) throw UserError("not a WAV file");
  std::optional<WavFormat> format;
  for (std::size_t at = RIFF_HEADER_BYTES; at + CHUNK_HEADER_BYTES <= bytes.size();) {
    const std::string id(reinterpret_cast<const char*>(bytes.data() + at), 4);
    const std::size_t body = at + CHUNK_HEADER_BYTES;
    const std::uint32_t claimed = le(bytes, at + 4, 4);
    // A size past the end is read up to the end.
    const std::size_t size = std::min<std::size_t>(claimed, bytes.size() - body);
    if (id == "fmt ") format = read_format(bytes.subspan(body, size));
    if (id == "data") {
      if (!format) throw UserError("the WAV has no format chunk before its data (damaged file)");
      WavData data{*format, body, size / format->frame_bytes(), std::nullopt};
      if (claimed != UNKNOWN_SIZE) data.claimed_frames = claimed / format->frame_bytes();
      return data;
    }
    // Chunks are padded to an even length.
    at = body + size + (size & 1);
  }
  throw UserError(format ? "the WAV holds no sound (no data chunk)" : "the WAV has no format chunk (damaged file)");
}

MonoSound parse_wav(std::span<const std::uint8_t> bytes, double max_seconds) {
  const WavData data = read_wav_header(bytes);
  const WavFormat& format = data.format;
  refuse_longer_than("WAV", static_cast<double>(data.held_frames) / format.rate_hz, max_seconds);
  MonoSound sound;
  sound.rate_hz = format.rate_hz;
  sound.samples.reserve(data.held_frames);
  std::vector<float> channels(static_cast<std::size_t>(format.channels));
  for (std::size_t frame = 0; frame < data.held_frames; ++frame) {
    const std::size_t at = data.offset + frame * format.frame_bytes();
    for (std::size_t c = 0; c < channels.size(); ++c) channels[c] = sample(bytes, at + c * (format.bits / 8), format);
    const float mono = mean_of(channels);
    if (!std::isfinite(mono)) throw UserError("the file holds samples that are not finite numbers (corrupt)");
    sound.samples.push_back(mono);
  }
  if (data.claimed_frames && *data.claimed_frames > data.held_frames)
    sound.claimed_seconds = static_cast<double>(*data.claimed_frames) / format.rate_hz;
  sound.warning = truncation_warning(sound);
  if (sound.samples.empty()) throw UserError("the WAV holds no sound");
  return sound;
}

}  // namespace vexo::encode
