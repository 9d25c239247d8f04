// The in-memory WAV reader against libsndfile, which the command-line tool reads files with:
// for every sample format either can hold, the same samples at the same rate, bit for bit.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <string>

#include "encode/core/wav_bytes.hpp"
#include "encode/files/audio_file.hpp"
#include "fixtures.hpp"

namespace vexo::encode {
namespace {

using testing::TempFolder;

struct WavCase {
  const char* name;
  int format;
  int channels;
  const char* title;  // a LIST chunk before the data when set
};

class WavBytesMatchLibsndfile : public ::testing::TestWithParam<WavCase> {};

TEST_P(WavBytesMatchLibsndfile, SameSamples) {
  const WavCase& c = GetParam();
  TempFolder folder;
  const auto path = folder.path() / "song.wav";
  constexpr int RATE_HZ = 22'050;
  std::vector<std::vector<float>> channels;
  for (int ch = 0; ch < c.channels; ++ch) channels.push_back(testing::sine(300.0 * (ch + 1), 0.25, RATE_HZ, 0.9));
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < channels[0].size(); ++i)
    for (const auto& channel : channels) interleaved.push_back(channel[i] - (i % 7 == 0 ? 0.05f : 0.0f));
  SF_INFO info{};
  info.samplerate = RATE_HZ;
  info.channels = c.channels;
  info.format = c.format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  if (c.title != nullptr) sf_set_string(file, SF_STR_TITLE, c.title);
  sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(channels[0].size()));
  sf_close(file);

  const std::vector<std::uint8_t> bytes = testing::file_bytes(path);
  const MonoSound expected = read_mono(path);
  const MonoSound got = parse_wav(bytes);
  EXPECT_EQ(got.rate_hz, expected.rate_hz);
  ASSERT_EQ(got.samples.size(), expected.samples.size());
  for (std::size_t i = 0; i < got.samples.size(); ++i) ASSERT_EQ(got.samples[i], expected.samples[i]) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Formats, WavBytesMatchLibsndfile,
                         ::testing::Values(WavCase{"u8", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 1, nullptr},
                                           WavCase{"s16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, nullptr},
                                           WavCase{"s24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 3, nullptr},
                                           WavCase{"s32", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1, nullptr},
                                           WavCase{"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, nullptr},
                                           WavCase{"double", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, 1, nullptr},
                                           WavCase{"extensible_s16", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 2, nullptr},
                                           WavCase{"extensible_float", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, 1, nullptr},
                                           WavCase{"list_chunk_of_odd_length", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1,
                                                   "odd"}),
                         [](const ::testing::TestParamInfo<WavCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vexo::encode
