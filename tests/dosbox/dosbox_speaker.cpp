// The model of DOSBox's speaker output for a run of speaker levels.
#include "dosbox_speaker.hpp"

#include <algorithm>
#include <cmath>

namespace vexo::dosbox {
namespace {

// The level slewing towards its target over one span of time.
struct Slew {
  double level;
  double target;
  double rate;  // level units per second

  // Moves the level over `seconds` and returns the integral of the level over that span.
  double advance(double seconds) {
    if (seconds <= 0) return 0;
    const double distance = target - level;
    const double to_reach = std::abs(distance) / rate;
    if (to_reach >= seconds) {
      const double next = level + std::copysign(rate * seconds, distance);
      const double area = (level + next) / 2 * seconds;
      level = next;
      return area;
    }
    const double area = (level + target) / 2 * to_reach + target * (seconds - to_reach);
    level = target;
    return area;
  }
};

constexpr double SLICE_SECONDS = 1e-3;

}  // namespace

long SampleClock::slice_start(long slice) const {
  return static_cast<long>(std::floor(slice * rate_ * SLICE_SECONDS + carry_));
}

double SampleClock::start_of(long sample) const {
  if (!sliced_) return sample / rate_;
  long slice = static_cast<long>(std::floor((sample - carry_) / (rate_ * SLICE_SECONDS)));
  while (slice_start(slice) > sample) --slice;
  while (slice_start(slice + 1) <= sample) ++slice;
  const long first = slice_start(slice);
  return (slice + static_cast<double>(sample - first) / (slice_start(slice + 1) - first)) * SLICE_SECONDS;
}

long SampleClock::sample_at(double seconds) const {
  if (!sliced_) return static_cast<long>(std::floor(seconds * rate_));
  const auto slice = static_cast<long>(std::floor(seconds / SLICE_SECONDS));
  const long first = slice_start(slice);
  const double into = seconds / SLICE_SECONDS - slice;
  return first + static_cast<long>(std::floor(into * (slice_start(slice + 1) - first)));
}

namespace {

// Renders samples [first_sample, first_sample + count) for `events` changes of the line, the
// n-th at time_of(n) driving it when driven(n); the changes come in time order.
template <typename TimeOf, typename Driven>
std::vector<double> render_events(const SpeakerModel& model, double level_before, std::size_t events, TimeOf time_of,
                                  Driven driven, const SampleClock& clock, long first_sample, std::size_t count) {
  Slew slew{level_before, level_before, 2 * model.amplitude / model.full_swing_seconds};
  std::vector<double> out(count);
  double now = clock.start_of(first_sample);
  std::size_t next = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const double sample_start = now;
    const double sample_end = clock.start_of(first_sample + static_cast<long>(n) + 1);
    double area = 0;
    for (; next < events; ++next) {
      const double at = time_of(next);
      if (at >= sample_end) break;
      area += slew.advance(at - now);
      now = std::max(now, at);
      slew.target = driven(next) ? model.amplitude : -model.amplitude;
    }
    area += slew.advance(sample_end - now);
    now = sample_end;
    out[n] = area / (sample_end - sample_start);
  }
  return out;
}

}  // namespace

std::vector<double> render_speaker(const SpeakerModel& model, std::span<const std::uint8_t> levels,
                                   const TickPlacement& placement, const SampleClock& clock, long first_sample,
                                   std::size_t count) {
  return render_events(
      model, placement.level_before, levels.size(),
      [&](std::size_t n) { return placement.first_tick_seconds + n * placement.tick_seconds; },
      [&](std::size_t n) { return levels[n] != 0; }, clock, first_sample, count);
}

std::vector<double> render_changes(const SpeakerModel& model, std::span<const LevelChange> changes, double level_before,
                                   const SampleClock& clock, long first_sample, std::size_t count) {
  return render_events(
      model, level_before, changes.size(), [&](std::size_t n) { return changes[n].seconds; },
      [&](std::size_t n) { return changes[n].driven; }, clock, first_sample, count);
}

}  // namespace vexo::dosbox
