// The PC speaker's line over a run, as samples and as a WAV file.
#pragma once

#include <cstdint>
#include <vector>

#include "output/output_set.hpp"
#include "vexo/machine/time.hpp"

namespace vexo::machine {

struct LineEdge {
  Cycle cycle;  // the line takes `high` from this cycle on
  bool high;
  friend bool operator==(const LineEdge&, const LineEdge&) = default;
};

// The speaker line over a run: its level at cycle 0 and every change after that.
struct SpeakerLine {
  bool initial_high = false;
  std::vector<LineEdge> edges;
};

inline constexpr int WAV_SAMPLE_RATE = 44'100;
inline constexpr std::int16_t SPEAKER_LEVEL = 12'000;

// Mono samples from cycle 0 to `end`: each sample is the time average of the line over its
// span, scaled so that a line held high gives +SPEAKER_LEVEL and held low -SPEAKER_LEVEL.
std::vector<std::int16_t> speaker_samples(const SpeakerLine& line, Cycle end, std::uint64_t cycles_per_second,
                                          int sample_rate = WAV_SAMPLE_RATE);

// The same samples as a 16-bit mono WAV, through the open file. Throws output::OutputError naming
// the file and the reason when it cannot be written whole.
void write_speaker_wav(const output::OpenFile& file, const SpeakerLine& line, Cycle end,
                       std::uint64_t cycles_per_second, int sample_rate = WAV_SAMPLE_RATE);

}  // namespace vexo::machine
