// One WAV writer: libsndfile writing through a descriptor of ours, every write and the close
// checked.
#include "output/wav_output.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

namespace vexo::output {
namespace {

// write_samples writes the samples to the open file and returns how many it wrote.
void write_wav16(const OpenFile& out, sf_count_t count, int rate_hz,
                 const std::function<sf_count_t(SNDFILE*)>& write_samples) {
  // libsndfile's own messages lose the system's reason; writing through our descriptor keeps
  // errno from the failing write.
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  errno = 0;
  SNDFILE* file = sf_open_fd(out.fd, SFM_WRITE, &info, SF_FALSE);
  if (!file) {
    const std::string why = errno != 0 ? std::strerror(errno) : sf_strerror(nullptr);
    throw OutputError(out.name + ": cannot write it (" + why + ")");
  }
  // Clip instead of wrapping round when a sample exceeds full scale.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  errno = 0;
  std::string failure;
  if (write_samples(file) != count) {
    failure = errno != 0 ? std::strerror(errno) : sf_strerror(file);
  }
  // Closing writes the header's final sizes, so its failure counts too.
  errno = 0;
  if (sf_close(file) != 0 && failure.empty()) failure = errno != 0 ? std::strerror(errno) : "closing failed";
  if (!failure.empty()) throw OutputError(out.name + ": writing failed (" + failure + ")");
}

template <typename Sample>
void write_wav16_at(const std::filesystem::path& path, std::span<const Sample> samples, int rate_hz) {
  const OpenFile file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), path.string()};
  if (file.fd < 0) throw OutputError(file.name + ": cannot create it (" + std::strerror(errno) + ")");
  try {
    write_wav16(file, samples, rate_hz);
  } catch (...) {
    ::close(file.fd);
    throw;
  }
  // Closing may report a failure of a write the kernel deferred.
  if (::close(file.fd) != 0) throw OutputError(file.name + ": writing failed (" + std::strerror(errno) + ")");
}

}  // namespace

void write_wav16(const OpenFile& file, std::span<const float> samples, int rate_hz) {
  const auto count = static_cast<sf_count_t>(samples.size());
  write_wav16(file, count, rate_hz, [&](SNDFILE* sound) { return sf_write_float(sound, samples.data(), count); });
}

void write_wav16(const OpenFile& file, std::span<const std::int16_t> samples, int rate_hz) {
  const auto count = static_cast<sf_count_t>(samples.size());
  write_wav16(file, count, rate_hz, [&](SNDFILE* sound) { return sf_write_short(sound, samples.data(), count); });
}

void write_wav16(const std::filesystem::path& path, std::span<const float> samples, int rate_hz) {
  write_wav16_at(path, samples, rate_hz);
}

void write_wav16(const std::filesystem::path& path, std::span<const std::int16_t> samples, int rate_hz) {
  write_wav16_at(path, samples, rate_hz);
}

}  // namespace vexo::output
