#include "speaker_model.hpp"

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

}  // namespace

std::vector<double> render_speaker(const SpeakerModel& model, std::span<const std::uint8_t> levels,
                                   const TickPlacement& placement, double sample_rate,
                                   long first_sample, std::size_t count) {
  Slew slew{placement.level_before, placement.level_before,
            2 * model.amplitude / model.full_swing_seconds};
  std::vector<double> out(count);
  double now = first_sample / sample_rate;
  std::size_t next = 0;
  for (std::size_t n = 0; n < count; ++n) {
    const double sample_end = (first_sample + static_cast<long>(n) + 1) / sample_rate;
    double area = 0;
    for (; next < levels.size(); ++next) {
      const double tick = placement.first_tick_seconds + next * placement.tick_seconds;
      if (tick >= sample_end) break;
      area += slew.advance(tick - now);
      now = std::max(now, tick);
      slew.target = levels[next] ? model.amplitude : -model.amplitude;
    }
    area += slew.advance(sample_end - now);
    now = sample_end;
    out[n] = area * sample_rate;
  }
  return out;
}

}  // namespace vexo::dosbox
