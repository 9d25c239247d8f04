// Pairing the speaker line's changes in an unsteady capture with the recording's, and measuring the stalls.
#include "stream_fit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vexo::dosbox {
namespace {

constexpr std::size_t GRAM_RUNS = 16;          // runs in a row that place a change unambiguously
constexpr std::size_t RESYNC_CHANGES = 20000;  // how far on (some 5 s) a lost pairing is sought
constexpr double LATE_SLACK_TICKS = 50;        // how far a pairing may run ahead of the capture's time
constexpr double STALL_SECONDS = 1e-3;         // a later jump at least this long is a stall
constexpr std::size_t TREND_CHANGES = 32;      // changes either side of one for its local trend
constexpr double SETTLED_SHARE = 0.25;         // of the peak: beyond it the line counts as moved

// The line's changes in the capture: where it crosses zero, once it has settled on the other
// side; the time of the crossing is interpolated between the samples around it (each sample is
// taken at the middle of its span).
std::vector<StreamPairing::Change> capture_changes(std::span<const double> capture, double rate) {
  double peak = 0;
  for (const double x : capture) peak = std::max(peak, std::abs(x));
  if (peak == 0) throw std::runtime_error("the capture is silent");
  const double settled = SETTLED_SHARE * peak;
  std::vector<StreamPairing::Change> changes;
  int side = 0;
  std::size_t last_on_side = 0;
  for (std::size_t i = 0; i < capture.size(); ++i) {
    const double x = capture[i];
    const int now = x > settled ? 1 : x < -settled ? -1 : 0;
    if (now != 0 && now != side) {
      if (side != 0) {
        std::size_t j = last_on_side;  // the last sample still on the old side
        while (j + 1 < i && capture[j + 1] * side > 0) ++j;
        const double a = capture[j], b = capture[j + 1];
        changes.push_back({(j + 0.5 + a / (a - b)) / rate, now > 0});
      }
      side = now;
    }
    if (x * side > 0) last_on_side = i;
  }
  return changes;
}

std::uint64_t gram_key(std::span<const long> runs) {
  std::uint64_t key = 1469598103934665603ULL;
  for (const long r : runs) key = (key ^ static_cast<std::uint64_t>(r)) * 1099511628211ULL;
  return key;
}

using Pair = StreamPairing::Pair;

}  // namespace

StreamPairing pair_stream(std::span<const double> capture, double sample_rate, const PlayedRecording& recording) {
  const std::vector<std::uint8_t>& levels = recording.levels;
  const auto first_drive = std::find(levels.begin(), levels.end(), 1);
  if (first_drive == levels.end()) throw std::runtime_error("the recording never drives the line");
  std::vector<std::size_t> ticks;  // ticks at which the line changes, after its first drive
  for (auto k = static_cast<std::size_t>(first_drive - levels.begin()) + 1; k < levels.size(); ++k)
    if (levels[k] != levels[k - 1]) ticks.push_back(k);
  std::vector<StreamPairing::Change> found = capture_changes(capture, sample_rate);
  if (ticks.size() <= GRAM_RUNS || found.size() <= GRAM_RUNS)
    throw std::runtime_error("too few changes of the line to follow the recording");

  // Runs between changes, in ticks: exact in the recording, rounded in the capture.
  std::vector<long> expected_runs(ticks.size() - 1), capture_runs(found.size() - 1);
  for (std::size_t j = 0; j + 1 < ticks.size(); ++j) expected_runs[j] = static_cast<long>(ticks[j + 1] - ticks[j]);
  for (std::size_t i = 0; i + 1 < found.size(); ++i)
    capture_runs[i] = std::lround((found[i + 1].seconds - found[i].seconds) / TICK_SECONDS);
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> grams;
  for (std::size_t j = 0; j + GRAM_RUNS <= expected_runs.size(); ++j)
    grams[gram_key(std::span(expected_runs).subspan(j, GRAM_RUNS))].push_back(j);
  // The recording positions whose runs match the capture's from change i.
  const auto candidates = [&](std::size_t i) -> const std::vector<std::size_t>* {
    if (i + GRAM_RUNS > capture_runs.size()) return nullptr;
    const auto hit = grams.find(gram_key(std::span(capture_runs).subspan(i, GRAM_RUNS)));
    return hit == grams.end() ? nullptr : &hit->second;
  };

  // Anchor on the first stretch that matches one place only, then follow run by run; where the
  // runs part (a stall, a lost or an extra change), pick the pairing up again a little further
  // on in both: a stall delays the recording but skips none of it.
  std::vector<Pair> pairs;
  std::size_t i = 0, j = 0;
  for (; i < capture_runs.size(); ++i)
    if (const auto* at = candidates(i); at && at->size() == 1) {
      j = at->front();
      break;
    }
  if (i == capture_runs.size()) throw std::runtime_error("the capture holds no stretch of the recording");
  const bool inverted = found[i].up != (levels[ticks[j]] != 0);
  pairs.push_back({i, j});
  while (i < capture_runs.size() && j < expected_runs.size()) {
    if (capture_runs[i] == expected_runs[j]) {
      pairs.push_back({++i, ++j});
      continue;
    }
    // The music repeats itself, so of the places that match, the one taken is where the time
    // passed in the capture leads (a stall only makes the capture later), and the runs after it
    // must match as well.
    bool again = false;
    for (std::size_t from = i + 1; from < std::min(capture_runs.size(), i + RESYNC_CHANGES) && !again; ++from) {
      const auto* at = candidates(from);
      if (!at) continue;
      const double reached = ticks[j] + (found[from].seconds - found[i].seconds) / TICK_SECONDS;
      std::optional<std::size_t> best;
      for (auto c = std::upper_bound(at->begin(), at->end(), j); c != at->end() && *c - j <= RESYNC_CHANGES; ++c) {
        if (ticks[*c] > reached + LATE_SLACK_TICKS) break;
        if (from + 2 * GRAM_RUNS > capture_runs.size() || *c + 2 * GRAM_RUNS > expected_runs.size() ||
            !std::equal(capture_runs.begin() + from + GRAM_RUNS, capture_runs.begin() + from + 2 * GRAM_RUNS,
                        expected_runs.begin() + *c + GRAM_RUNS))
          continue;
        best = *c;  // the latest one not ahead of the capture's time
      }
      if (best) i = from, j = *best, again = true;
    }
    if (!again) break;
    pairs.push_back({i, j});
  }
  std::erase_if(pairs,
                [&](const Pair& p) { return (found[p.capture].up != (levels[ticks[p.expected]] != 0)) != inverted; });
  return {std::move(found), std::move(ticks), std::move(pairs), inverted};
}

StreamFit fit_stream(std::span<const double> capture, double sample_rate, const PlayedRecording& recording,
                     const SpeakerModel& model) {
  const StreamPairing pairing = pair_stream(capture, sample_rate, recording);
  const std::vector<StreamPairing::Change>& found = pairing.changes;
  const std::vector<std::size_t>& ticks = pairing.ticks;
  const std::vector<Pair>& pairs = pairing.pairs;
  const std::vector<std::uint8_t>& levels = recording.levels;
  const bool inverted = pairing.inverted;

  StreamFit fit{};
  fit.expected_changes = ticks.size();
  fit.spanned_changes = pairs.back().expected - pairs.front().expected + 1;
  fit.matched_changes = pairs.size();
  fit.extra_changes = found.size() - pairs.size();
  fit.start_seconds = found[pairs.front().capture].seconds;
  fit.played_seconds = found[pairs.back().capture].seconds - fit.start_seconds;
  fit.expected_seconds = (ticks[pairs.back().expected] - ticks[pairs.front().expected]) * TICK_SECONDS;

  // Each change's lateness against the recording's clock; jumps are stalls, the rest wavers.
  std::vector<double> late(pairs.size());
  for (std::size_t n = 0; n < pairs.size(); ++n)
    late[n] = found[pairs[n].capture].seconds - ticks[pairs[n].expected] * TICK_SECONDS;
  std::vector<bool> stall_before(pairs.size(), false);
  for (std::size_t n = 1; n < pairs.size(); ++n)
    if (late[n] - late[n - 1] >= STALL_SECONDS)
      ++fit.stalls, fit.stalled_seconds += late[n] - late[n - 1], stall_before[n] = true;
  double squares = 0;
  std::size_t counted = 0;
  for (std::size_t n = TREND_CHANGES; n + TREND_CHANGES < pairs.size(); ++n) {
    double sum = 0;
    bool clean = true;
    for (std::size_t m = n - TREND_CHANGES; m <= n + TREND_CHANGES; ++m) {
      sum += late[m];
      clean = clean && !(m > n - TREND_CHANGES && stall_before[m]);
    }
    if (!clean) continue;
    const double off = late[n] - sum / (2 * TREND_CHANGES + 1);
    squares += off * off, ++counted;
  }
  fit.jitter_us = counted ? 1e6 * std::sqrt(squares / counted) : 0;

  // The model with every paired change where the capture has it: the crossing lies half a
  // swing after the change starts.
  // The direction is the recording's, in the capture's polarity.
  std::vector<LevelChange> changes;
  for (const Pair& p : pairs)
    changes.push_back(
        {found[p.capture].seconds - model.full_swing_seconds / 2, (levels[ticks[p.expected]] != 0) != inverted});
  const SampleClock clock = SampleClock::plain(sample_rate);
  const long first = clock.sample_at(changes.front().seconds) + 1;
  const long end = clock.sample_at(changes.back().seconds);
  const double before = changes.front().driven ? -model.amplitude : model.amplitude;
  const std::vector<double> rendered =
      render_changes(model, changes, before, clock, first, static_cast<std::size_t>(end - first));
  double cm = 0, mm = 0, cc = 0;
  for (long n = first; n < end; ++n) {
    const double c = capture[n], m = rendered[n - first];
    cm += c * m, mm += m * m, cc += c * c;
  }
  const double gain = cm / mm;
  const double noise = std::max(cc - 2 * gain * cm + gain * gain * mm, 1e-300);
  fit.snr_db = 10 * std::log10(gain * gain * mm / noise);
  return fit;
}

}  // namespace vexo::dosbox
