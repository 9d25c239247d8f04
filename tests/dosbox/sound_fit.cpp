// Fitting a steady DOSBox capture to the modelled recording: offset, length and SNR.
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

constexpr std::size_t CHUNK_TICKS = 12429;     // about one second
constexpr double START_MODEL_SECONDS = 0.5;    // model stretch used to find the start
constexpr double START_SEARCH_SECONDS = 0.25;  // how long after the first sound it may start
constexpr long CHUNK_SEARCH_SAMPLES = 32;      // drift allowed from one stretch to the next
constexpr int FRACTION_STEPS = 16;             // golden-section steps within two samples
constexpr int CARRY_CHOICES = 10;              // slice patterns of a 44.1-sample millisecond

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
  const long last = std::min(hi, static_cast<long>(capture.size()) - static_cast<long>(centred.size()));
  long best = std::max(lo, 0L);
  double best_score = -1;
  for (long lag = best; lag <= last; ++lag) {
    const double score = std::abs(dot(capture.subspan(lag, centred.size()), centred));
    if (score > best_score) best_score = score, best = lag;
  }
  return best;
}

struct Stretch {
  std::span<const std::uint8_t> levels;
  double level_before;
};

struct Sums {
  double cm = 0, mm = 0, cc = 0;
};

// How ticks and samples meet: the capture's sample clock and the tick period on it.
struct Timing {
  SampleClock clock;
  double tick_seconds;
};

// Places model stretches on the capture under one timing.
class Fitter {
 public:
  Fitter(std::span<const double> capture, const Timing& timing, const SpeakerModel& model)
      : capture_(capture), clock_(timing.clock), tick_(timing.tick_seconds), model_(model) {}

  // The capture samples a stretch starting at `first_tick` covers: up to the next stretch.
  std::pair<long, long> span_of(const Stretch& s, double first_tick) const {
    const long first = clock_.sample_at(first_tick);
    const long end = clock_.sample_at(first_tick + s.levels.size() * tick_);
    if (first < 0) throw std::runtime_error("the recording starts before the capture does");
    if (end > static_cast<long>(capture_.size()))
      throw std::runtime_error("the capture ends before the recording does");
    return {first, end};
  }

  std::vector<double> render(const Stretch& s, double first_tick, long first_sample, long end) const {
    return render_speaker(model_, s.levels, {first_tick, tick_, s.level_before}, clock_, first_sample,
                          static_cast<std::size_t>(end - first_sample));
  }

  Sums sums(const Stretch& s, double first_tick) const {
    const auto [first, end] = span_of(s, first_tick);
    const auto model = render(s, first_tick, first, end);
    const auto part = capture_.subspan(first, end - first);
    return {dot(part, model), dot(model, model), dot(part, part)};
  }

  // How well the stretch matches with its own best gain, of either sign: larger is better.
  double score(const Stretch& s, double first_tick) const {
    const Sums sum = sums(s, first_tick);
    return sum.cm * sum.cm / sum.mm;
  }

  // Refines a predicted start time of a stretch: integer lag, then fraction of a sample.
  double place(const Stretch& s, double predicted) const {
    const auto [first, end] = span_of(s, predicted);
    const auto model = render(s, predicted, first, end);
    const long lag = best_lag(capture_, model, first - CHUNK_SEARCH_SAMPLES, first + CHUNK_SEARCH_SAMPLES) - first;
    const double sample = 1 / clock_.rate();
    double lo = predicted + (lag - 1) * sample, hi = predicted + (lag + 1) * sample;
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

 private:
  std::span<const double> capture_;
  SampleClock clock_;
  double tick_;
  SpeakerModel model_;
};

struct Placed {
  Stretch stretch;
  double first_tick;
  std::size_t first_index;
  std::size_t play;
  Timing timing;
};

// Places the recording stretch by stretch from tick `first` at time `start` (silent before
// it), each stretch searched around where the one before it ended, under whichever of the
// candidate timings fits it best; the candidates form a cycle in which a drift moves to a
// neighbour.
std::vector<Placed> place_stretches(std::span<const double> capture, const SpeakerModel& model,
                                    const std::vector<Timing>& timings, const PlayedRecording& recording,
                                    std::size_t first, double start) {
  const std::span<const std::uint8_t> levels(recording.levels);
  std::vector<std::size_t> bounds = recording.play_starts;
  bounds.push_back(levels.size());
  bounds.front() = first;
  std::vector<Placed> placed;
  double next_tick = start;
  std::size_t chosen = 0;
  for (std::size_t play = 0; play + 1 < bounds.size(); ++play) {
    for (std::size_t at = bounds[play]; at < bounds[play + 1]; at += CHUNK_TICKS) {
      const std::size_t count = std::min(CHUNK_TICKS, bounds[play + 1] - at);
      const double before = placed.empty() ? 0 : levels[at - 1] ? model.amplitude : -model.amplitude;
      const Stretch stretch{levels.subspan(at, count), before};
      // The first stretch tries every timing; later ones the last one's and its neighbours.
      std::vector<std::size_t> trials(timings.size());
      std::iota(trials.begin(), trials.end(), 0);
      if (!placed.empty() && timings.size() > 3)
        trials = {(chosen + timings.size() - 1) % timings.size(), chosen, (chosen + 1) % timings.size()};
      std::optional<Placed> best;
      double best_score = -1;
      for (const std::size_t trial : trials) {
        const Timing& timing = timings[trial];
        const Fitter fitter(capture, timing, model);
        const double first_tick = fitter.place(stretch, next_tick);
        const double score = fitter.score(stretch, first_tick);
        if (score > best_score)
          best_score = score, best = Placed{stretch, first_tick, at, play, timing}, chosen = trial;
      }
      placed.push_back(*best);
      next_tick = best->first_tick + count * best->timing.tick_seconds;
    }
  }
  return placed;
}

// The tick period the placed stretches show. A stretch placed at a slightly wrong period
// lines up best at its middle, so the middles are compared, and only neighbours within one
// play: a hand-off between plays may hold the level for a few ticks.
std::optional<double> measured_tick(const std::vector<Placed>& placed) {
  const auto middle = [](const Placed& p) {
    return std::pair{p.first_tick + p.stretch.levels.size() * p.timing.tick_seconds / 2,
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

double snr_db(const Sums& s, double gain) {
  const double signal = gain * gain * s.mm;
  const double noise = std::max(s.cc - 2 * gain * s.cm + signal, 1e-300);
  return 10 * std::log10(signal / noise);
}

}  // namespace

SoundFit fit_capture(std::span<const double> capture, double sample_rate, const PlayedRecording& recording,
                     const SpeakerModel& model) {
  const std::span<const std::uint8_t> levels(recording.levels);
  if (levels.empty()) throw std::runtime_error("the recording is empty");
  double peak = 0;
  for (double x : capture) peak = std::max(peak, std::abs(x));
  const auto first_sound =
      std::find_if(capture.begin(), capture.end(), [&](double x) { return std::abs(x) > peak / 100; });
  if (peak == 0 || first_sound == capture.end()) throw std::runtime_error("the capture is silent");
  const long sound_at = first_sound - capture.begin();

  // DOSBox sounds nothing until the speaker line first changes, so a recording that opens
  // with a run of released ticks is placed from the first tick that drives the line.
  const std::size_t silent_ticks =
      levels.front() ? 0 : static_cast<std::size_t>(std::find(levels.begin(), levels.end(), 1) - levels.begin());
  if (silent_ticks == levels.size()) throw std::runtime_error("the recording never drives the line");

  // Pass 1, on a plain clock: find the start, track the stretches and measure the tick
  // period as the capture shows it.
  const Timing plain{SampleClock::plain(sample_rate), TICK_SECONDS};
  const Fitter nominal(capture, plain, model);
  const std::size_t start_ticks =
      std::min(levels.size() - silent_ticks, static_cast<std::size_t>(START_MODEL_SECONDS / TICK_SECONDS));
  const Stretch opening{levels.subspan(silent_ticks, start_ticks), 0};
  const auto opening_model = nominal.render(opening, 0, 0, plain.clock.sample_at(start_ticks * TICK_SECONDS));
  const long start_lag = best_lag(capture, opening_model, sound_at - static_cast<long>(sample_rate / 100),
                                  sound_at + static_cast<long>(START_SEARCH_SECONDS * sample_rate));
  const auto rough = place_stretches(capture, model, {plain}, recording, silent_ticks, plain.clock.start_of(start_lag));
  const double tick = measured_tick(rough).value_or(TICK_SECONDS);

  // Pass 2, on DOSBox's millisecond slices. Each stretch picks the slice pattern that fits it,
  // in case where the longer slices fall drifts during the run.
  std::vector<Timing> sliced;
  for (int choice = 0; choice < CARRY_CHOICES; ++choice)
    sliced.push_back({SampleClock::sliced(sample_rate, (choice + 0.5) / CARRY_CHOICES), tick});
  const auto placed = place_stretches(capture, model, sliced, recording, silent_ticks, rough.front().first_tick);

  Sums total;
  std::vector<Sums> parts;
  for (const Placed& p : placed) {
    parts.push_back(Fitter(capture, p.timing, model).sums(p.stretch, p.first_tick));
    total.cm += parts.back().cm, total.mm += parts.back().mm, total.cc += parts.back().cc;
  }
  const double gain = total.cm / total.mm;
  const double first_tick = placed.front().first_tick - silent_ticks * tick;
  const double end_tick = placed.back().first_tick + placed.back().stretch.levels.size() * tick;
  SoundFit fit{
      first_tick, end_tick - first_tick, 1 / tick, snr_db(total, gain), std::numeric_limits<double>::infinity(), 0};
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const double chunk_snr = snr_db(parts[i], gain);
    if (chunk_snr < fit.worst_chunk_snr_db)
      fit.worst_chunk_snr_db = chunk_snr, fit.worst_chunk_seconds = placed[i].first_index * TICK_SECONDS;
  }
  return fit;
}

}  // namespace vexo::dosbox
