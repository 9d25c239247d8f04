// The speaker line sampled into 16-bit levels, and written as a WAV file.
#include <cmath>

#include "output/wav_output.hpp"
#include "vexo/machine/speaker.hpp"

namespace vexo::machine {

std::vector<std::int16_t> speaker_samples(const SpeakerLine& line, Cycle end, std::uint64_t cycles_per_second,
                                          int sample_rate) {
  const auto rate = static_cast<std::uint64_t>(sample_rate);
  const std::uint64_t count = end * rate / cycles_per_second;
  std::vector<std::int16_t> samples;
  samples.reserve(count);
  std::size_t next_edge = 0;
  bool high = line.initial_high;
  // Sample i spans cycles i * cycles_per_second / rate up to the next one's, stepped here
  // without a division.
  const Cycle whole_step = cycles_per_second / rate, rest_step = cycles_per_second % rate;
  Cycle to = 0, rest = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const Cycle from = to;
    to += whole_step;
    rest += rest_step;
    if (rest >= rate) {
      rest -= rate;
      ++to;
    }
    Cycle high_cycles = 0;
    Cycle at = from;
    while (next_edge < line.edges.size() && line.edges[next_edge].cycle < to) {
      const Cycle edge = std::max(line.edges[next_edge].cycle, from);
      if (high) high_cycles += edge - at;
      at = edge;
      high = line.edges[next_edge++].high;
    }
    if (high) high_cycles += to - at;
    // Most samples are all low or all high; only those in between are worked out in floating point.
    if (high_cycles == 0) {
      samples.push_back(-SPEAKER_LEVEL);
    } else if (high_cycles == to - from) {
      samples.push_back(SPEAKER_LEVEL);
    } else {
      const double mean = 2.0 * double(high_cycles) / double(to - from) - 1.0;
      samples.push_back(static_cast<std::int16_t>(std::lround(mean * SPEAKER_LEVEL)));
    }
  }
  return samples;
}

void write_speaker_wav(const output::OpenFile& file, const SpeakerLine& line, Cycle end,
                       std::uint64_t cycles_per_second, int sample_rate) {
  output::write_wav16(file, speaker_samples(line, end, cycles_per_second, sample_rate), sample_rate);
}

}  // namespace vexo::machine
