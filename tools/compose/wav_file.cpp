/*
 * Stores float samples as a one-channel 16-bit WAV through libsndfile; a failed open or a short
 * write becomes an exception.
 */
#include "wav_file.h"

#include <sndfile.h>

#include <memory>
#include <stdexcept>

namespace vexo::compose {

void write_wav(const std::string& path, const std::vector<float>& samples, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    const std::unique_ptr<SNDFILE, decltype(&sf_close)> file(sf_open(path.c_str(), SFM_WRITE, &info), &sf_close);
    if (!file) throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    // Without clipping, a sample beyond full scale would wrap to the opposite sign in the 16-bit
    // conversion.
    sf_command(file.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const auto count = sf_count_t(samples.size());
    if (sf_write_float(file.get(), samples.data(), count) != count)
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(file.get()));
}

}  // namespace vexo::compose
