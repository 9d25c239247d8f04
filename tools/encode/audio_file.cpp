// Reading a sound file through libsndfile and mixing it to one channel.
#include "audio_file.hpp"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "encoder.hpp"
#include "user_error.hpp"

namespace vexo::encode {
namespace {

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

// Samples (all channels) read at a time.
constexpr sf_count_t READ_CHUNK_SAMPLES = 1 << 16;

}  // namespace

MonoSound read_mono(const std::filesystem::path& path, double max_seconds) {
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
  if (info.frames > max_frames) sound.unread_seconds = static_cast<double>(info.frames - max_frames) / info.samplerate;
  if (info.frames > 0) sound.samples.reserve(static_cast<std::size_t>(std::min(info.frames, max_frames)));
  const sf_count_t chunk_frames = std::max<sf_count_t>(1, READ_CHUNK_SAMPLES / info.channels);
  std::vector<float> chunk(static_cast<std::size_t>(chunk_frames * info.channels));
  for (sf_count_t read = 0; read < max_frames;) {
    const sf_count_t got = sf_readf_float(file.get(), chunk.data(), std::min(chunk_frames, max_frames - read));
    if (got <= 0) break;
    read += got;
    for (sf_count_t frame = 0; frame < got; ++frame) {
      float sum = 0;
      for (int c = 0; c < info.channels; ++c) sum += chunk[static_cast<std::size_t>(frame * info.channels + c)];
      const float mono = sum / static_cast<float>(info.channels);
      if (!std::isfinite(mono)) throw UserError(name + ": the file holds samples that are not numbers (corrupt)");
      sound.samples.push_back(mono);
    }
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
    throw UserError(name + ": reading failed (" + sf_strerror(file.get()) + ")");
  }
  if (sound.samples.empty()) throw UserError(name + ": the file holds no sound");
  return sound;
}

}  // namespace vexo::encode
