#include "sound_fit.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <vector>

namespace vexo::dosbox {
namespace {

constexpr std::size_t CHUNK_TICKS = 12429;        // about one second
constexpr double START_MODEL_SECONDS = 0.5;        // model stretch used to find the start
constexpr double START_SEARCH_SECONDS = 0.25;      // how long after the first sound it may start
constexpr long CHUNK_SEARCH_SAMPLES = 32;          // drift allowed from one stretch to the next
constexpr int FRACTION_STEPS = 30;                 // golden-section steps within one sample

double dot(std::span<const double> a, std::span<const double> b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}

std::vector<double> without_mean(std::vector<double> v) {
  const double mean = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
  for (double& x : v) x -= mean;
  return v;
}

// The integer lag in [lo, hi] at which `model` best matches `capture` (model sample 0 at
// capture sample `lag`), in either polarity: the capture may have the levels inverted.
long best_lag(std::span<const double> capture, std::span<const double> model, long lo, long hi) {
  const std::vector<double> centred = without_mean({model.begin(), model.end()});
  long best = lo;
  double best_score = -std::numeric_limits<double>::infinity();
  for (long lag = std::max(lo, 0L); lag <= hi && lag + static_cast<long>(centred.size()) <= static_cast<long>(capture.size()); ++lag) {
    const double score = std::abs(dot(capture.subspan(lag, centred.size()), centred));
    if (score > best_score) best_score = score, best = lag;
  }
  return best;
}

struct Stretch {
  std::span<const std::uint8_t> levels;
  double level_before;
};

class Fitter {
 public:
  Fitter(std::span<const double> capture, double rate, const SpeakerModel& model, double tick_seconds)
      : capture_(capture), rate_(rate), model_(model), tick_seconds_(tick_seconds) {}

  std::vector<double> render(const Stretch& s, double first_tick, long first_sample, std::size_t count) const {
    return render_speaker(model_, s.levels, {first_tick, tick_seconds_, s.level_before}, rate_,
                          first_sample, count);
  }

  // The capture samples a stretch starting at `first_tick` covers: up to the next stretch.
  std::pair<long, long> span_of(const Stretch& s, double first_tick) const {
    const long first = static_cast<long>(std::floor(first_tick * rate_));
    const long end = static_cast<long>(std::floor((first_tick + s.levels.size() * tick_seconds_) * rate_));
    if (end > static_cast<long>(capture_.size()))
      throw std::runtime_error("the capture ends before the recording does");
    return {first, end};
  }

  // How well the stretch matches with its own best gain, of either sign: larger is better.
  double score(const Stretch& s, double first_tick) const {
    const auto [first, end] = span_of(s, first_tick);
    const auto model = render(s, first_tick, first, end - first);
    const double mm = dot(model, model);
    const double cm = dot(capture_.subspan(first, end - first), model);
    return cm * cm / mm;
  }

  // Refines a predicted start time of a stretch: integer lag, then fraction of a sample.
  double place(const Stretch& s, double predicted, long search) const {
    const auto [first, end] = span_of(s, predicted);
    const auto model = render(s, predicted, first, end - first);
    const long lag = best_lag(capture_, model, first - search, first + search) - first;
    double lo = predicted + (lag - 1) / rate_, hi = predicted + (lag + 1) / rate_;
    const double golden = (std::sqrt(5.0) - 1) / 2;
    double a = hi - golden * (hi - lo), b = lo + golden * (hi - lo);
    double score_a = score(s, a), score_b = score(s, b);
    for (int step = 0; step < FRACTION_STEPS; ++step) {
      if (score_a > score_b) {
        hi = b, b = a, score_b = score_a;
        a = hi - golden * (hi - lo), score_a = score(s, a);
      } else {
        lo = a, a = b, score_a = score_b;
        b = lo + golden * (hi - lo), score_b = score(s, b);
      }
    }
    return (lo + hi) / 2;
  }

  struct Sums {
    double cm = 0, mm = 0, cc = 0;
  };
  Sums sums(const Stretch& s, double first_tick) const {
    const auto [first, end] = span_of(s, first_tick);
    const auto model = render(s, first_tick, first, end - first);
    const auto part = capture_.subspan(first, end - first);
    return {dot(part, model), dot(model, model), dot(part, part)};
  }

  std::span<const double> capture_;
  double rate_;
  SpeakerModel model_;
  double tick_seconds_;
};

struct Placed {
  Stretch stretch;
  double first_tick;
  std::size_t first_index;
  std::size_t play;
};

// Places the recording stretch by stretch from its first tick at `start`, each stretch
// searched around where the one before it ended.
std::vector<Placed> place_stretches(const Fitter& fitter, const PlayedRecording& recording,
                                    double released, double driven, double start) {
  const std::span<const std::uint8_t> levels(recording.levels);
  std::vector<std::size_t> bounds = recording.play_starts;
  bounds.push_back(levels.size());
  std::vector<Placed> placed;
  double next_tick = start;
  for (std::size_t play = 0; play + 1 < bounds.size(); ++play) {
    for (std::size_t at = bounds[play]; at < bounds[play + 1]; at += CHUNK_TICKS) {
      const std::size_t count = std::min(CHUNK_TICKS, bounds[play + 1] - at);
      const Stretch stretch{levels.subspan(at, count), at == 0 || !levels[at - 1] ? released : driven};
      const double first_tick = fitter.place(stretch, next_tick, CHUNK_SEARCH_SAMPLES);
      placed.push_back({stretch, first_tick, at, play});
      next_tick = first_tick + count * fitter.tick_seconds_;
    }
  }
  return placed;
}

double snr_db(const Fitter::Sums& s, double gain) {
  const double signal = gain * gain * s.mm;
  const double noise = std::max(s.cc - 2 * gain * s.cm + signal, 1e-300);
  return 10 * std::log10(signal / noise);
}

// The tick period the placed stretches show, placed at `tick_seconds`. A stretch placed at a
// slightly wrong period lines up best at its middle, so the middles are compared, and only
// neighbours within one play: the hand-off between plays may hold the level for extra ticks.
std::optional<double> tick_between_stretches(const std::vector<Placed>& placed, double tick_seconds) {
  const auto middle = [&](const Placed& p) {
    return std::pair{p.first_tick + p.stretch.levels.size() * tick_seconds / 2,
                     p.first_index + p.stretch.levels.size() / 2.0};
  };
  double seconds = 0, ticks = 0;
  for (std::size_t i = 1; i < placed.size(); ++i) {
    if (placed[i].play != placed[i - 1].play) continue;
    const auto [time_a, index_a] = middle(placed[i - 1]);
    const auto [time_b, index_b] = middle(placed[i]);
    seconds += time_b - time_a;
    ticks += index_b - index_a;
  }
  if (ticks == 0) return std::nullopt;
  return seconds / ticks;
}

}  // namespace

SoundFit fit_capture(std::span<const double> capture, double sample_rate,
                     const PlayedRecording& recording, const SpeakerModel& model) {
  const std::span<const std::uint8_t> levels(recording.levels);
  if (levels.empty()) throw std::runtime_error("the recording is empty");
  double peak = 0;
  for (double x : capture) peak = std::max(peak, std::abs(x));
  const auto first_sound = std::find_if(capture.begin(), capture.end(),
                                        [&](double x) { return std::abs(x) > peak / 100; });
  if (peak == 0 || first_sound == capture.end()) throw std::runtime_error("the capture is silent");
  const long sound_at = first_sound - capture.begin();

  // Before the first tick the program has already released the speaker line.
  const double released = -model.amplitude;
  const Fitter nominal(capture, sample_rate, model, TICK_SECONDS);

  const std::size_t start_ticks =
      std::min(levels.size(), static_cast<std::size_t>(START_MODEL_SECONDS / TICK_SECONDS));
  const Stretch opening{levels.first(start_ticks), released};
  const auto opening_model =
      nominal.render(opening, 0, 0, static_cast<std::size_t>(START_MODEL_SECONDS * sample_rate));
  const long start_lag =
      best_lag(capture, opening_model, sound_at - static_cast<long>(sample_rate / 100),
               sound_at + static_cast<long>(START_SEARCH_SECONDS * sample_rate));

  // A first pass at the nominal tick rate measures the emulated clock; the second uses it.
  const auto rough = place_stretches(nominal, recording, released, model.amplitude, start_lag / sample_rate);
  const double measured_tick = tick_between_stretches(rough, TICK_SECONDS).value_or(TICK_SECONDS);
  const Fitter fitter(capture, sample_rate, model, measured_tick);
  const auto placed = place_stretches(fitter, recording, released, model.amplitude, rough.front().first_tick);
  const double end_tick = placed.back().first_tick + placed.back().stretch.levels.size() * measured_tick;

  Fitter::Sums total;
  std::vector<Fitter::Sums> parts;
  for (const Placed& p : placed) {
    parts.push_back(fitter.sums(p.stretch, p.first_tick));
    total.cm += parts.back().cm, total.mm += parts.back().mm, total.cc += parts.back().cc;
  }
  const double gain = total.cm / total.mm;
  SoundFit fit{placed.front().first_tick, end_tick - placed.front().first_tick, snr_db(total, gain),
               std::numeric_limits<double>::infinity(), 0};
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const double chunk_snr = snr_db(parts[i], gain);
    if (chunk_snr < fit.worst_chunk_snr_db)
      fit.worst_chunk_snr_db = chunk_snr, fit.worst_chunk_seconds = placed[i].first_index * TICK_SECONDS;
  }
  return fit;
}

}  // namespace vexo::dosbox
