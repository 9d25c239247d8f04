#include "audio_file.hpp"

#include <sndfile.h>

#include <cmath>
#include <memory>
#include <string>

#include "encode_error.hpp"

namespace vexo::encode {
namespace {

struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

constexpr sf_count_t READ_CHUNK_FRAMES = 1 << 16;

}  // namespace

MonoSound read_mono(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) throw EncodeError(name + ": no such file");
  if (std::filesystem::is_directory(path, ec)) throw EncodeError(name + ": is a folder, not a sound file");

  SF_INFO info{};
  SndfileHandle file(sf_open(name.c_str(), SFM_READ, &info));
  if (!file) throw EncodeError(name + ": cannot read it as a sound file (" + sf_strerror(nullptr) + ")");
  if (info.channels < 1 || info.samplerate < 1) throw EncodeError(name + ": the file's header is not valid");

  MonoSound sound;
  sound.rate_hz = info.samplerate;
  if (info.frames > 0) sound.samples.reserve(static_cast<std::size_t>(info.frames));
  std::vector<float> chunk(static_cast<std::size_t>(READ_CHUNK_FRAMES * info.channels));
  for (;;) {
    const sf_count_t got = sf_readf_float(file.get(), chunk.data(), READ_CHUNK_FRAMES);
    if (got <= 0) break;
    for (sf_count_t frame = 0; frame < got; ++frame) {
      float sum = 0;
      for (int c = 0; c < info.channels; ++c) sum += chunk[static_cast<std::size_t>(frame * info.channels + c)];
      const float mono = sum / static_cast<float>(info.channels);
      if (!std::isfinite(mono)) throw EncodeError(name + ": the file holds samples that are not numbers (corrupt)");
      sound.samples.push_back(mono);
    }
  }
  if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
    throw EncodeError(name + ": reading failed (" + sf_strerror(file.get()) + ")");
  }
  if (sound.samples.empty()) throw EncodeError(name + ": the file holds no sound");
  return sound;
}

void write_wav16(const std::filesystem::path& path, const std::vector<float>& samples, int rate_hz) {
  const std::string name = path.string();
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SndfileHandle file(sf_open(name.c_str(), SFM_WRITE, &info));
  if (!file) throw EncodeError(name + ": cannot create it (" + sf_strerror(nullptr) + ")");
  // Clip instead of wrapping round when a sample exceeds full scale.
  sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  const auto count = static_cast<sf_count_t>(samples.size());
  if (sf_writef_float(file.get(), samples.data(), count) != count) {
    throw EncodeError(name + ": writing failed (" + sf_strerror(file.get()) + ")");
  }
  // Closing writes the header's final sizes, so its failure counts too.
  if (sf_close(file.release()) != 0) throw EncodeError(name + ": writing failed while closing it");
}

}  // namespace vexo::encode
