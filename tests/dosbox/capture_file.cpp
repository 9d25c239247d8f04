// Reading DOSBox's WAV capture of a run.
#include "capture_file.hpp"

#include <sndfile.h>

#include <memory>
#include <stdexcept>

namespace vexo::dosbox {

Capture read_capture(const std::string& file) {
  SF_INFO info{};
  std::unique_ptr<SNDFILE, decltype(&sf_close)> sound(sf_open(file.c_str(), SFM_READ, &info), sf_close);
  if (!sound) throw std::runtime_error(file + ": " + sf_strerror(nullptr));
  std::vector<double> frames(static_cast<std::size_t>(info.frames) * info.channels);
  sf_command(sound.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_FALSE);
  if (sf_readf_double(sound.get(), frames.data(), info.frames) != info.frames)
    throw std::runtime_error(file + ": short read");
  Capture capture{std::vector<double>(info.frames), static_cast<double>(info.samplerate)};
  for (sf_count_t i = 0; i < info.frames; ++i) {
    double sum = 0;
    for (int c = 0; c < info.channels; ++c) sum += frames[i * info.channels + c];
    capture.mono[i] = sum / info.channels;
  }
  return capture;
}

}  // namespace vexo::dosbox
