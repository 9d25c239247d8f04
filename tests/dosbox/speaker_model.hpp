#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vexo::dosbox {

// DOSBox's PC speaker for port 61h writes with the timer gate off: bit 1 set drives the level
// to +amplitude, clear to -amplitude; the level slews across the full swing in
// `full_swing_seconds`, and each output sample is the average level over its period.
struct SpeakerModel {
  double amplitude = 5000.0;
  double full_swing_seconds = 70e-6;
};

// Where a run of ticks sits on the output sample grid.
struct TickPlacement {
  double first_tick_seconds;  // time of the first tick, sample 0 of the output grid at 0
  double tick_seconds;        // time between ticks
  double level_before;        // the speaker level before the first tick, settled
};

// Renders output samples [first_sample, first_sample + count) at `sample_rate` for the tick
// levels `levels` (1 = driven), the level holding after the last tick. The first tick lies at
// or after the start of sample first_sample.
std::vector<double> render_speaker(const SpeakerModel& model, std::span<const std::uint8_t> levels,
                                   const TickPlacement& placement, double sample_rate,
                                   long first_sample, std::size_t count);

}  // namespace vexo::dosbox
