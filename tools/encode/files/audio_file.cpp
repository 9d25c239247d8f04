// Reading a sound file through libsndfile and mixing it to one channel.
#include "encode/files/audio_file.hpp"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "encode/core/encoder.hpp"
#include "encode/core/wav_bytes.hpp"
#include "error/user_error.hpp"

namespace vexo::encode {
namespace {

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// Samples (all channels) read at a time.
constexpr sf_count_t READ_CHUNK_SAMPLES = 1 << 16;

// The header of a WAV or AIFF file is looked for in this much of its start.
constexpr std::streamsize HEADER_SEARCH_BYTES = 1 << 16;
constexpr std::size_t AIFF_CHUNK_HEADER_BYTES = 8;
constexpr std::size_t AIFF_FRAMES_OFFSET = 2;  // in the COMM chunk, after the channel count

std::uint32_t big_endian(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// The frames an AIFF (or AIFF-C) file's COMM chunk promises.
std::optional<std::uint64_t> aiff_claimed_frames(std::span<const std::uint8_t> head) {
  if (head.size() < 12 || std::memcmp(head.data(), "FORM", 4) != 0 ||
      (std::memcmp(head.data() + 8, "AIFF", 4) != 0 && std::memcmp(head.data() + 8, "AIFC", 4) != 0))
    return std::nullopt;
  for (std::size_t at = 12; at + AIFF_CHUNK_HEADER_BYTES <= head.size();) {
    const std::uint32_t size = big_endian(head, at + 4);
    const std::size_t body = at + AIFF_CHUNK_HEADER_BYTES;
    if (std::memcmp(head.data() + at, "COMM", 4) == 0) {
      if (body + AIFF_FRAMES_OFFSET + 4 > head.size()) return std::nullopt;
      return big_endian(head, body + AIFF_FRAMES_OFFSET);
    }
    at = body + std::size_t{size} + (size & 1);
  }
  return std::nullopt;
}

// The frames the file's header promises, for the kinds whose header says (libsndfile gives
// what the file holds instead); none when it cannot be told.
std::optional<std::uint64_t> claimed_frames(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> head(HEADER_SEARCH_BYTES);
  in.read(reinterpret_cast<char*>(head.data()), HEADER_SEARCH_BYTES);
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (!looks_like_wav(head)) return aiff_claimed_frames(head);
  try {
    return read_wav_header(head).claimed_frames;
  } catch (const UserError&) {
    return std::nullopt;  // a kind parse_wav does not take, but libsndfile may
  }
}

}  // namespace

MonoSound read_mono(const std::filesystem::path& path, double max_seconds, double skip_seconds) {
  const std::string name = path.string();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw UserError(name + ": no such file");
  if (std::filesystem::is_directory(path, ec)) throw UserError(name + ": is a folder, not a sound file");

  SF_INFO info{};
  SndfileHandle file(sf_open(name.c_str(), SFM_READ, &info));
  if (!file) throw UserError(name + ": cannot read it as a sound file (" + sf_strerror(nullptr) + ")");
  if (info.channels < 1 || info.samplerate < 1) throw UserError(name + ": the file's header is not valid");
  // Checked before any memory is taken for the samples.
  if (const std::string problem = unsupported_rate(info.samplerate); !problem.empty()) {
    throw UserError(name + ": " + problem);
  }

  MonoSound sound;
  sound.rate_hz = info.samplerate;
  const double wanted = std::min(max_seconds * info.samplerate, 9e18);
  const sf_count_t max_frames = static_cast<sf_count_t>(wanted);
  // Frames before the start are decoded, so that they are the same whatever the format's seeking,
  // but not kept: a late start takes no more memory than an early one.
  const auto skip = static_cast<sf_count_t>(std::min(std::max(0.0, skip_seconds) * info.samplerate, 9e18));
  if (info.frames > skip) sound.samples.reserve(static_cast<std::size_t>(std::min(info.frames, max_frames) - skip));
  const sf_count_t chunk_frames = std::max<sf_count_t>(1, READ_CHUNK_SAMPLES / info.channels);
  std::vector<float> chunk(static_cast<std::size_t>(chunk_frames * info.channels));
  sf_count_t read = 0;
  while (read < max_frames) {
    const sf_count_t got = sf_readf_float(file.get(), chunk.data(), std::min(chunk_frames, max_frames - read));
    if (got <= 0) break;
    const sf_count_t first = read;
    read += got;
    for (sf_count_t frame = 0; frame < got; ++frame) {
      float sum = 0;
      for (int c = 0; c < info.channels; ++c) sum += chunk[static_cast<std::size_t>(frame * info.channels + c)];
      const float mono = sum / static_cast<float>(info.channels);
      if (!std::isfinite(mono))
        throw UserError(name + ": the file holds samples that are not finite numbers (corrupt)");
      if (first + frame >= skip) sound.samples.push_back(mono);
    }
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
    throw UserError(name + ": reading failed (" + sf_strerror(file.get()) + ")");
  }
  // libsndfile counts the frames a WAV or AIFF holds, whatever its header says; a file that
  // ends before that count (a cut FLAC) holds what was read. Its largest count stands for a
  // length it could not find (an Ogg stream whose last page is damaged): not a length at all.
  sound.length_unknown = info.frames == SF_COUNT_MAX;
  const sf_count_t frames = sound.length_unknown ? read : info.frames;
  const sf_count_t held = read < max_frames ? read : std::max(read, frames);
  sound.skipped_frames = static_cast<std::size_t>(std::min(skip, read));
  sound.unread_seconds = static_cast<double>(held - read) / info.samplerate;
  const double promised = std::max(static_cast<double>(claimed_frames(path).value_or(0)), double(frames));
  if (promised > static_cast<double>(held)) sound.claimed_seconds = promised / info.samplerate;
  try {
    sound.warning = truncation_warning(sound);
  } catch (const UserError& error) {
    throw UserError(name + ": " + error.what());
  }
  if (read == 0) throw UserError(name + ": the file holds no sound");
  return sound;
}

}  // namespace vexo::encode
