// Beat and bar finding: see beats.hpp.
#include "beats.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "portable_math.hpp"

namespace vexo::encode {
namespace {

using vexo::math::exponential;
using vexo::math::logarithm;

// The onset envelope's step and the length, in steps, of each of the two windows whose
// energies it compares: 2.6 ms steps place an onset well within the 10 ms a join must keep to
// a beat, and 10 ms windows hold a period of the lowest notes.
constexpr double STEP_S = 0.0026;
constexpr std::size_t WINDOW_STEPS = 4;
// Band edges: the kick and the bass below the first, the snare's body and most notes between,
// hats and the snare's rattle above.
constexpr double LOW_EDGE_HZ = 250, HIGH_EDGE_HZ = 2000;
constexpr int BANDS = 3;
// Energy floor per sample, about -60 dB of full scale, so that a silent band has a mean.
constexpr double FLOOR = 1e-6;
// Onsets are counted above the envelope's mean over this span, so that a loud passage does not
// outweigh a quiet one's beat.
constexpr double MEAN_SPAN_S = 0.4;
constexpr double MIN_BPM = 60, MAX_BPM = 200;
// Tempo prior: a log-normal around 120 beats a minute, one octave wide, so that half and
// double tempo lose to the one a listener taps.
constexpr double PRIOR_BPM = 120, PRIOR_OCTAVES = 1.0;
// Where the music starts and ends: the first and last windows within 40 dB of the loudest.
constexpr double MUSIC_FLOOR = 1e-4;

struct Envelope {
  std::vector<double> all;  // every band's rise, summed
  std::vector<double> low;  // the low band's alone, for the bar's first beat
  std::vector<double> energy;
  double frames_per_second = 0;
};

Envelope onset_envelope(const std::vector<float>& samples, double rate_hz) {
  const auto step = static_cast<std::size_t>(STEP_S * rate_hz + 0.5);
  Envelope e;
  e.frames_per_second = rate_hz / static_cast<double>(step);
  const std::size_t frames = samples.size() / step + 1;
  // Each band's energy and the whole sound's, per step; a window is WINDOW_STEPS of them.
  std::array<std::vector<double>, BANDS + 1> chunks;
  for (auto& c : chunks) c.assign(frames, 0.0);
  const double a_low = exponential(-2 * std::numbers::pi * LOW_EDGE_HZ / rate_hz);
  const double a_high = exponential(-2 * std::numbers::pi * HIGH_EDGE_HZ / rate_hz);
  double low1 = 0, low2 = 0, below_high = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const double x = samples[i];
    low1 += (1 - a_low) * (x - low1);
    low2 += (1 - a_low) * (low1 - low2);
    below_high += (1 - a_high) * (x - below_high);
    const double mid = below_high - low2, high = x - below_high;
    const std::size_t k = i / step;
    chunks[0][k] += low2 * low2;
    chunks[1][k] += mid * mid;
    chunks[2][k] += high * high;
    chunks[BANDS][k] += x * x;
  }
  auto energy_in = [&](const std::vector<double>& c, std::size_t from, std::size_t to) {
    double sum = 0;
    for (std::size_t k = from; k < std::min(to, frames); ++k) sum += c[k];
    return sum;
  };
  std::vector<double> all(frames, 0.0), low_rise(frames, 0.0);
  e.energy.assign(frames, 0.0);
  // Each band's energy is compressed against its mean, log(1 + e / mean): a loud beat counts
  // for more than a quiet hat between beats, which a plain ratio of energies would rank alike
  // and so take an off-beat for a beat.
  std::array<double, BANDS> mean{};
  for (std::size_t b = 0; b < BANDS; ++b) {
    mean[b] = (FLOOR + energy_in(chunks[b], 0, frames) / static_cast<double>(samples.size())) *
              static_cast<double>(WINDOW_STEPS * step);
  }
  for (std::size_t k = 0; k < frames; ++k) {
    // The rise at step k: the window after it against the window before it, so that a step in
    // energy peaks exactly where it happens.
    const std::size_t before = k >= WINDOW_STEPS ? k - WINDOW_STEPS : 0;
    for (std::size_t b = 0; b < BANDS; ++b) {
      const double rise = logarithm(1 + energy_in(chunks[b], k, k + WINDOW_STEPS) / mean[b]) -
                          logarithm(1 + energy_in(chunks[b], before, k) / mean[b]);
      if (rise > 0) {
        all[k] += rise;
        if (b == 0) low_rise[k] = rise;
      }
    }
    e.energy[k] = energy_in(chunks[BANDS], k, k + WINDOW_STEPS);
  }
  // Above the local mean only.
  const auto half = static_cast<std::size_t>(MEAN_SPAN_S * e.frames_per_second / 2);
  std::vector<double> running(frames + 1, 0.0);
  for (std::size_t k = 0; k < frames; ++k) running[k + 1] = running[k] + all[k];
  e.all.assign(frames, 0.0);
  for (std::size_t k = 0; k < frames; ++k) {
    const std::size_t from = k >= half ? k - half : 0, to = std::min(frames, k + half + 1);
    const double mean = (running[to] - running[from]) / static_cast<double>(to - from);
    e.all[k] = std::max(0.0, all[k] - mean);
  }
  e.low = std::move(low_rise);
  return e;
}

// The onsets folded at `period` frames: their sum at each phase (one bin per frame), smoothed
// over three bins. Returns the best phase's sum and sets `phase` to it (in frames).
double fold(const std::vector<double>& onset, double period, double& phase) {
  const auto bins = static_cast<std::size_t>(std::ceil(period));
  std::vector<double> acc(bins, 0.0);
  for (std::size_t k = 0; k < onset.size(); ++k) {
    const double f = static_cast<double>(k);
    const auto bin = static_cast<std::size_t>(f - period * std::floor(f / period));
    acc[std::min(bin, bins - 1)] += onset[k];
  }
  double best = -1;
  for (std::size_t j = 0; j < bins; ++j) {
    const double around = acc[j] + 0.5 * (acc[(j + bins - 1) % bins] + acc[(j + 1) % bins]);
    if (around > best) {
      best = around;
      phase = static_cast<double>(j);
    }
  }
  return best;
}

double prior(double period_frames, double frames_per_second) {
  const double bpm = 60 * frames_per_second / period_frames;
  const double octaves = logarithm(bpm / PRIOR_BPM) / std::numbers::ln2 / PRIOR_OCTAVES;
  return exponential(-0.5 * octaves * octaves);
}

// The onset at a fractional frame, by linear interpolation.
double onset_at(const std::vector<double>& onset, double frame) {
  if (frame < 0 || frame >= static_cast<double>(onset.size() - 1)) return 0;
  const auto k = static_cast<std::size_t>(frame);
  const double t = frame - static_cast<double>(k);
  return onset[k] * (1 - t) + onset[k + 1] * t;
}

double comb(const std::vector<double>& onset, double period, double phase) {
  double sum = 0;
  for (double f = phase; f < static_cast<double>(onset.size()); f += period) sum += onset_at(onset, f);
  return sum;
}

// The best period between `from` and `to` frames in steps of `step`, by the mean onset at its
// best phase, weighted by the tempo prior.
double best_period(const Envelope& e, double from, double to, double step) {
  double best = -1, best_period = from;
  const auto count = static_cast<std::size_t>((to - from) / step) + 1;
  for (std::size_t i = 0; i < count; ++i) {
    const double period = from + step * static_cast<double>(i);
    double phase = 0;
    const double score = fold(e.all, period, phase) * period * prior(period, e.frames_per_second);
    if (score > best) {
      best = score;
      best_period = period;
    }
  }
  return best_period;
}

// The beat period to the nearest frame: the lag whose autocorrelation, with half of that of
// twice the lag added, is highest under the prior. The second term makes the beat win over a
// lag of one and a half beats, which lines up loud beats with quiet off-beats.
double coarse_period(const Envelope& e, double shortest, double longest) {
  // On pairs of steps: the fine search after it needs the period to a step or two only.
  std::vector<double> o(e.all.size() / 2);
  for (std::size_t k = 0; k < o.size(); ++k) o[k] = e.all[2 * k] + e.all[2 * k + 1];
  const auto first = static_cast<std::size_t>(shortest / 2), last = static_cast<std::size_t>(longest / 2) + 1;
  std::vector<double> r(2 * last + 1, 0.0);
  auto correlate = [&](std::size_t lag) {
    double sum = 0;
    for (std::size_t k = 0; k + lag < o.size(); ++k) sum += o[k] * o[k + lag];
    r[lag] = lag < o.size() ? sum / static_cast<double>(o.size() - lag) : 0.0;
  };
  for (std::size_t lag = first; lag <= last; ++lag) {
    correlate(lag);
    correlate(2 * lag);
  }
  double best = -1, period = shortest;
  for (std::size_t lag = first; lag <= last; ++lag) {
    const double score = (r[lag] + 0.5 * r[2 * lag]) * prior(2 * double(lag), e.frames_per_second);
    if (score > best) {
      best = score;
      period = 2 * static_cast<double>(lag);
    }
  }
  return period;
}

}  // namespace

std::vector<double> BeatGrid::bar_lines(double from, double to) const {
  std::vector<double> lines;
  const double bar = bar_seconds();
  for (double n = std::ceil((from - first_downbeat) / bar - 1e-9);; n += 1) {
    const double at = first_downbeat + n * bar;
    if (at > to) break;
    lines.push_back(at);
  }
  return lines;
}

BeatGrid find_beats(const std::vector<float>& samples, double rate_hz) {
  BeatGrid grid;
  const Envelope e = onset_envelope(samples, rate_hz);
  const double fps = e.frames_per_second;
  const double loudest = *std::max_element(e.energy.begin(), e.energy.end());
  std::size_t first = 0, last = 0;
  bool heard = false;
  for (std::size_t k = 0; k < e.energy.size(); ++k) {
    if (loudest > 0 && e.energy[k] >= MUSIC_FLOOR * loudest) {
      if (!heard) first = k;
      heard = true;
      last = k;
    }
  }
  grid.music_start = static_cast<double>(first) / fps;
  grid.music_end =
      std::min(static_cast<double>(last + WINDOW_STEPS) / fps, static_cast<double>(samples.size()) / rate_hz);

  const double shortest = 60 * fps / MAX_BPM, longest = 60 * fps / MIN_BPM;
  // Too short to hold two of the slowest beats: keep the default grid from the start.
  if (static_cast<double>(e.all.size()) < 2 * longest) {
    grid.first_downbeat = grid.music_start;
    return grid;
  }
  // Coarse to fine: a whole song's beats must line up to a few milliseconds at its end.
  double period = coarse_period(e, shortest, longest);
  period = best_period(e, period - 2, period + 2, 0.05);
  period = best_period(e, period - 0.05, period + 0.05, 0.005);
  period = best_period(e, period - 0.005, period + 0.005, 0.0005);
  double phase = 0;
  fold(e.all, period, phase);
  double best = -1, best_phase = phase;
  for (double p = phase - 1.5; p <= phase + 1.5; p += 0.05) {
    const double score = comb(e.all, period, p < 0 ? p + period : p);
    if (score > best) {
      best = score;
      best_phase = p < 0 ? p + period : p;
    }
  }
  phase = best_phase;

  // The bar's first beat: the one of the four with the strongest onsets, the kick's most.
  std::array<double, 4> strength{};
  std::size_t n = 0;
  for (double f = phase; f < static_cast<double>(e.all.size()); f += period, ++n) {
    strength[n % 4] += onset_at(e.all, f) + 2 * onset_at(e.low, f);
  }
  const auto one = static_cast<std::size_t>(std::max_element(strength.begin(), strength.end()) - strength.begin());
  grid.beat_seconds = period / fps;
  grid.beats_per_bar = 4;
  grid.first_downbeat = (phase + period * static_cast<double>(one)) / fps;
  return grid;
}

}  // namespace vexo::encode
