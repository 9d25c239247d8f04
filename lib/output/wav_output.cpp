// One WAV writer: the file opened through our own descriptor, every write and both closes checked.
#include "wav_output.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

#include "output_set.hpp"

namespace vexo::output {
namespace {

// write_samples writes the samples to the open file and returns how many it wrote.
void write_wav16(const std::filesystem::path& path, sf_count_t count, int rate_hz,
                 const std::function<sf_count_t(SNDFILE*)>& write_samples) {
  const std::string name = path.string();
  // libsndfile's own messages lose the system's reason; writing through our descriptor keeps
  // errno from the failing write and lets the close be checked.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw OutputError(name + ": cannot create it (" + std::strerror(errno) + ")");
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
  if (!file) {
    const std::string why = errno != 0 ? std::strerror(errno) : sf_strerror(nullptr);
    ::close(fd);
    throw OutputError(name + ": cannot write it (" + why + ")");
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
  if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
  if (!failure.empty()) throw OutputError(name + ": writing failed (" + failure + ")");
}

}  // namespace

void write_wav16(const std::filesystem::path& path, std::span<const float> samples, int rate_hz) {
  const auto count = static_cast<sf_count_t>(samples.size());
  write_wav16(path, count, rate_hz, [&](SNDFILE* file) { return sf_write_float(file, samples.data(), count); });
}

void write_wav16(const std::filesystem::path& path, std::span<const std::int16_t> samples, int rate_hz) {
  const auto count = static_cast<sf_count_t>(samples.size());
  write_wav16(path, count, rate_hz, [&](SNDFILE* file) { return sf_write_short(file, samples.data(), count); });
}

}  // namespace vexo::output
