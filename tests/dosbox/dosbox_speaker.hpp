// DOSBox's PC speaker as a model: the output samples a run of speaker levels gives.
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

// Maps output sample numbers to time. DOSBox mixes in slices of one emulated millisecond, each
// of a whole number of samples (44 or 45 at 44.1 kHz), and spreads a slice's samples evenly
// over its millisecond; a plain clock has every sample last 1 / rate.
class SampleClock {
 public:
  static SampleClock plain(double rate) { return {rate, 0, false}; }
  // `carry`, in [0, 1): the part of a sample the mixer carries into the first slice, which
  // decides where the 45-sample slices fall.
  static SampleClock sliced(double rate, double carry) { return {rate, carry, true}; }

  double rate() const { return rate_; }
  double start_of(long sample) const;    // seconds from the start of sample 0
  long sample_at(double seconds) const;  // the sample whose span holds that time

 private:
  SampleClock(double rate, double carry, bool sliced) : rate_(rate), carry_(carry), sliced_(sliced) {}
  long slice_start(long slice) const;
  double rate_;
  double carry_;
  bool sliced_;
};

// Where a run of ticks sits in time.
struct TickPlacement {
  double first_tick_seconds;  // time of the first tick, from the start of sample 0
  double tick_seconds;        // time between ticks
  double level_before;        // the speaker level before the first tick, settled
};

// Renders output samples [first_sample, first_sample + count) for the tick levels `levels`
// (1 = driven), the level holding after the last tick. The first tick lies at or after the
// start of sample first_sample.
std::vector<double> render_speaker(const SpeakerModel& model, std::span<const std::uint8_t> levels,
                                   const TickPlacement& placement, const SampleClock& clock, long first_sample,
                                   std::size_t count);

// A change of the speaker line at a time of its own (seconds from the start of sample 0).
struct LevelChange {
  double seconds;
  bool driven;
};

// Renders output samples [first_sample, first_sample + count) for line changes in time order.
std::vector<double> render_changes(const SpeakerModel& model, std::span<const LevelChange> changes, double level_before,
                                   const SampleClock& clock, long first_sample, std::size_t count);

}  // namespace vexo::dosbox
