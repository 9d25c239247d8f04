// Writing the encoder tests' small sound files.
#include "fixtures.hpp"

#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>
#include <stdexcept>

#include "encode/core/filters.hpp"

namespace vexo::encode::testing {

CommandRun run(const std::string& arguments) {
  return vexo::test::run_command(std::string(VEXO_ENCODE_COMMAND) + " " + arguments);
}

std::filesystem::path tone_file(const TempFolder& folder, double seconds, int rate_hz) {
  const auto path = folder / "tone.wav";
  write_sound(path, sine(440, seconds, rate_hz, 0.5), rate_hz, 1, SF_FORMAT_WAV);
  return path;
}

void write_sound(const std::filesystem::path& path, const std::vector<float>& interleaved, int rate_hz, int channels,
                 int format) {
  SF_INFO info{};
  info.samplerate = rate_hz;
  info.channels = channels;
  info.format = format | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("cannot write fixture " + path.string());
  sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / std::size_t(channels)));
  sf_close(file);
}

std::vector<float> sine(double hz, double seconds, int rate_hz, double amplitude) {
  std::vector<float> x(static_cast<std::size_t>(seconds * rate_hz));
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * double(i) / rate_hz));
  }
  return x;
}

std::vector<double> heard(const BitStream& bits) {
  FilterChain model(playback_model(TICK_RATE_HZ));
  std::vector<double> y(bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) y[i] = model.process(bits[i] ? 1.0 : -1.0);
  return y;
}

double power_at(const std::vector<double>& x, double hz, double rate_hz) {
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate_hz);
  double s1 = 0, s2 = 0;
  for (double v : x) {
    const double s0 = v + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (double(x.size()) * double(x.size()));
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  if (!std::filesystem::exists(folder, ec)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().filename());
  return files;
}

std::vector<std::uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace vexo::encode::testing
