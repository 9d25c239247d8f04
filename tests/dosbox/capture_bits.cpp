// Turning a capture's changes of the speaker line back into ticks of the recording.
#include "capture_bits.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "recording.hpp"

namespace vexo::dosbox {
namespace {

// Paired changes either side of one for the capture's clock against the recording's: some
// 1.2 s of music, far longer than a stall or a hurried stretch.
constexpr std::size_t CLOCK_PAIRS = 2000;

}  // namespace

TickSpan paired_span(const StreamPairing& pairing) {
  return {pairing.ticks[pairing.pairs.front().expected], pairing.ticks[pairing.pairs.back().expected]};
}

encode::BitStream capture_bits(const StreamPairing& pairing, TickSpan span) {
  const auto& pairs = pairing.pairs;
  const auto& changes = pairing.changes;
  // How late each paired change sounds, and the mean of that around it.
  std::vector<double> late_sums(pairs.size() + 1, 0.0);
  for (std::size_t n = 0; n < pairs.size(); ++n)
    late_sums[n + 1] =
        late_sums[n] + changes[pairs[n].capture].seconds - pairing.ticks[pairs[n].expected] * TICK_SECONDS;
  const auto clock_offset = [&](std::size_t n) {
    const std::size_t from = n > CLOCK_PAIRS ? n - CLOCK_PAIRS : 0, to = std::min(pairs.size(), n + CLOCK_PAIRS + 1);
    return (late_sums[to] - late_sums[from]) / static_cast<double>(to - from);
  };

  encode::BitStream bits(span.end - span.first);
  std::size_t filled = 0, nearest = 0;
  bool level = false;
  bool started = false;
  for (std::size_t k = pairs.front().capture; k <= pairs.back().capture; ++k) {
    while (nearest + 1 < pairs.size() && pairs[nearest + 1].capture <= k) ++nearest;
    const double tick = std::round((changes[k].seconds - clock_offset(nearest)) / TICK_SECONDS);
    const bool driven = pairing.driven(changes[k]);
    if (!started) level = !driven, started = true;
    if (tick >= static_cast<double>(span.first)) {
      const auto at = std::min(static_cast<std::size_t>(tick) - span.first, bits.size());
      if (at > filled) std::fill(bits.begin() + filled, bits.begin() + at, level), filled = at;
    }
    level = driven;
  }
  std::fill(bits.begin() + filled, bits.end(), level);
  return bits;
}

}  // namespace vexo::dosbox
