// Beat and bar finding: see beats.hpp.
#include "encode/arrange/beats.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "math/portable_math.hpp"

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
// A sound whose onsets repeat at the beat or the bar less than this (their autocorrelation
// against their energy) has no steady beat: made songs in five meters and tempo maps gave 0.40
// to 0.83, two speakers' speech 0.15 and 0.17.
constexpr double MIN_PERIODICITY = 0.28;
// The local period: from windows of 8 s every second, within a factor of 1.35 of the song's,
// weighted by a log-normal a third of an octave wide around it.
constexpr double LOCAL_WINDOW_S = 8, LOCAL_HOP_S = 1, LOCAL_REACH = 1.35, LOCAL_SPREAD = 0.33;
// How much a beat loses for a step off the local period (per squared log-ratio, onsets counted
// in their standard deviations): firm enough to step over an off-beat, loose enough to follow
// a tempo that changes.
constexpr double TIGHTNESS = 100;
// A tracked beat moves to the peak of its onset within this many frames (8 ms).
constexpr std::size_t PEAK_REACH = 3;
// Tracked beats within this many frames (13 ms) of one straight line are a steady beat.
constexpr double STEADY_FRAMES = 5;
// The meter: a bar of twice as many beats when its first beat's accent stands this far above
// the accent of the beat halfway through it. A beat of two divides in three (6/8) when the
// onsets at its thirds are stronger than at its half (made songs: 1.2 to 1.3 times in 6/8,
// 0.76 in 2/4).
constexpr double DOUBLE_MARGIN = 0.15;
// Three beats to the bar when their accents' contrast is this many times that of two, and at
// least this much (made waltzes: 1.9 against 0.02; a 4/4 song at 174 beats a minute counted in
// half bars: 0.10 against 0.06).
constexpr double TRIPLE_OVER = 2, TRIPLE_LEAST = 0.3;
// Pauses: at least 40 ms of sound 20 dB under its mean over the 3 s around it.
constexpr double PAUSE_S = 0.04, PAUSE_DROP = 0.01, MEAN_LEVEL_S = 3;

struct Envelope {
  std::vector<double> all;   // every band's rise, summed
  std::vector<double> low;   // the low band's alone, for the bar's first beat
  std::vector<double> rise;  // every band's rise, the local mean left in: the quiet pulses too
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
  e.rise = std::move(all);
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
// two or three times the lag (the bar of a duple or a triple meter) added, is highest under the
// prior. The second term makes the beat win over a lag of one and a half beats, which lines up
// loud beats with quiet off-beats; taking the better of two and three keeps a waltz's bar from
// lending its weight to a beat and a half.
double coarse_period(const Envelope& e, double shortest, double longest) {
  // On pairs of steps: the fine search after it needs the period to a step or two only.
  std::vector<double> o(e.all.size() / 2);
  for (std::size_t k = 0; k < o.size(); ++k) o[k] = e.all[2 * k] + e.all[2 * k + 1];
  const auto first = static_cast<std::size_t>(shortest / 2), last = static_cast<std::size_t>(longest / 2) + 1;
  std::vector<double> r(3 * last + 1, 0.0);
  auto correlate = [&](std::size_t lag) {
    double sum = 0;
    for (std::size_t k = 0; k + lag < o.size(); ++k) sum += o[k] * o[k + lag];
    r[lag] = lag < o.size() ? sum / static_cast<double>(o.size() - lag) : 0.0;
  };
  for (std::size_t lag = first; lag <= last; ++lag) {
    for (std::size_t times = 1; times <= 3; ++times) correlate(times * lag);
  }
  double best = -1, period = shortest;
  for (std::size_t lag = first; lag <= last; ++lag) {
    const double score =
        (r[lag] + 0.5 * std::max(r[2 * lag], r[3 * lag])) * prior(2 * double(lag), e.frames_per_second);
    if (score > best) {
      best = score;
      period = 2 * static_cast<double>(lag);
    }
  }
  return period;
}

// The beat period near each frame, from the onsets' autocorrelation over a window around it,
// within a fifth or so of the song's period: `period` frames, searched at one lag per frame.
std::vector<double> local_periods(const std::vector<double>& o, double period) {
  const auto frames = o.size();
  const auto hop = static_cast<std::size_t>(LOCAL_HOP_S / STEP_S);
  const auto half = static_cast<std::size_t>(LOCAL_WINDOW_S / STEP_S / 2);
  const auto shortest = static_cast<std::size_t>(period / LOCAL_REACH),
             longest = static_cast<std::size_t>(period * LOCAL_REACH) + 1;
  std::vector<double> at_hop;
  for (std::size_t centre = 0; centre < frames + hop; centre += hop) {
    const std::size_t from = centre > half ? centre - half : 0, to = std::min(frames, centre + half);
    std::vector<double> r(longest + 2, 0.0);
    for (std::size_t lag = shortest - 1; lag <= longest + 1; ++lag) {
      double sum = 0;
      for (std::size_t k = from; k + lag < to; ++k) sum += o[k] * o[k + lag];
      r[lag] = sum;
    }
    // The lag nearest the song's period among the best: a local beat of twice or half the
    // period is out of reach, and one close to it wins over a far one of the same strength.
    double best = -1, found = period;
    for (std::size_t lag = shortest; lag <= longest; ++lag) {
      if (r[lag] < r[lag - 1] || r[lag] < r[lag + 1]) continue;
      const double octaves = logarithm(static_cast<double>(lag) / period) / std::numbers::ln2;
      const double score = r[lag] * exponential(-0.5 * octaves * octaves / (LOCAL_SPREAD * LOCAL_SPREAD));
      if (score > best) {
        best = score;
        const double down = r[lag - 1], here = r[lag], up = r[lag + 1];
        const double curve = down - 2 * here + up;
        found = static_cast<double>(lag) + (curve < 0 ? 0.5 * (down - up) / curve : 0.0);
      }
    }
    at_hop.push_back(found);
  }
  // Each window's period the median of it and its neighbours', so that one odd window does not
  // bend the map; then one per frame, linearly between windows.
  std::vector<double> smoothed(at_hop.size());
  for (std::size_t i = 0; i < at_hop.size(); ++i) {
    std::vector<double> near;
    for (std::size_t j = i >= 2 ? i - 2 : 0; j < std::min(at_hop.size(), i + 3); ++j) near.push_back(at_hop[j]);
    std::nth_element(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(near.size() / 2), near.end());
    smoothed[i] = near[near.size() / 2];
  }
  std::vector<double> per_frame(frames);
  for (std::size_t k = 0; k < frames; ++k) {
    const std::size_t i = k / hop;
    const double t = static_cast<double>(k % hop) / static_cast<double>(hop);
    per_frame[k] = i + 1 < smoothed.size() ? smoothed[i] * (1 - t) + smoothed[i + 1] * t : smoothed.back();
  }
  return per_frame;
}

// The beats as the best path through the onsets whose steps keep close to the local period
// (dynamic programming): each beat scores its onset, each step loses the square of its
// log-ratio to the local period. Frames from `first` to `last`.
std::vector<double> tracked_beats(const std::vector<double>& onset, const std::vector<double>& period,
                                  std::size_t first, std::size_t last) {
  double mean = 0, square = 0;
  for (std::size_t k = first; k < last; ++k) {
    mean += onset[k];
    square += onset[k] * onset[k];
  }
  const double count = static_cast<double>(std::max<std::size_t>(1, last - first));
  const double spread = std::sqrt(std::max(1e-12, square / count - (mean / count) * (mean / count)));
  std::vector<double> score(last - first, 0.0);
  std::vector<std::ptrdiff_t> from(last - first, -1);
  for (std::size_t k = first; k < last; ++k) {
    const std::size_t i = k - first;
    const double tau = period[k];
    const auto nearest = static_cast<std::size_t>(tau * 0.5), farthest = static_cast<std::size_t>(tau * 2);
    double best = 0;
    for (std::size_t step = nearest; step <= farthest && step <= i; ++step) {
      const double ratio = logarithm(static_cast<double>(step) / tau);
      const double s = score[i - step] - TIGHTNESS * ratio * ratio;
      if (s > best) {
        best = s;
        from[i] = static_cast<std::ptrdiff_t>(i - step);
      }
    }
    score[i] = onset[k] / spread + best;
  }
  // The last beat: the best score within a period of the end.
  std::size_t end = last - first - 1;
  const auto reach = static_cast<std::size_t>(period[last - 1]);
  for (std::size_t i = last - first > reach ? last - first - reach : 0; i < last - first; ++i)
    if (score[i] > score[end]) end = i;
  std::vector<double> beats;
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(end); i >= 0; i = from[static_cast<std::size_t>(i)])
    beats.push_back(static_cast<double>(static_cast<std::size_t>(i) + first));
  std::reverse(beats.begin(), beats.end());
  // Each beat on its onset's peak within a few frames, to a fraction of a frame.
  for (double& b : beats) {
    auto k = static_cast<std::size_t>(b);
    for (std::size_t j = k > PEAK_REACH ? k - PEAK_REACH : 1; j <= std::min(onset.size() - 2, k + PEAK_REACH); ++j)
      if (onset[j] > onset[k]) k = j;
    if (k == 0 || k + 1 >= onset.size()) continue;
    const double down = onset[k - 1], here = onset[k], up = onset[k + 1];
    const double curve = down - 2 * here + up;
    b = static_cast<double>(k) + (curve < 0 ? 0.5 * (down - up) / curve : 0.0);
  }
  return beats;
}

// How far the beats lie from the straight line that best fits them, in frames: the distance
// that all but a tenth of them keep within, so that a beat or two tracked onto a fill or into
// the silence at an end do not count.
double off_line(const std::vector<double>& beats) {
  const double n = static_cast<double>(beats.size());
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < beats.size(); ++i) {
    const double x = static_cast<double>(i);
    sx += x;
    sy += beats[i];
    sxx += x * x;
    sxy += x * beats[i];
  }
  const double slope = (n * sxy - sx * sy) / std::max(1e-12, n * sxx - sx * sx), at = (sy - slope * sx) / n;
  std::vector<double> off;
  for (std::size_t i = 0; i < beats.size(); ++i)
    off.push_back(std::abs(beats[i] - at - slope * static_cast<double>(i)));
  const auto tenth = off.begin() + static_cast<std::ptrdiff_t>(off.size() * 9 / 10);
  std::nth_element(off.begin(), tenth, off.end());
  return *tenth;
}

// How much the onsets repeat at about the period, or at two or three times it (the bar, whose
// accents a beat's lag misses): in windows of LOCAL_WINDOW_S, their autocorrelation at the best
// such lag within LOCAL_REACH, the window's mean taken out, against that at lag 0; the median
// over the windows, so that a tempo that changes still counts.
double periodicity(const std::vector<double>& onset, double period) {
  // Smoothed over a few frames, so that a beat falling between two frames still meets itself.
  std::vector<double> o(onset.size(), 0.0);
  for (std::size_t k = 2; k + 2 < onset.size(); ++k)
    o[k] = onset[k - 2] + 2 * onset[k - 1] + 3 * onset[k] + 2 * onset[k + 1] + onset[k + 2];
  const auto window = static_cast<std::size_t>(LOCAL_WINDOW_S / STEP_S);
  const auto shortest = static_cast<std::size_t>(period / LOCAL_REACH);
  const auto longest = static_cast<std::size_t>(period * LOCAL_REACH) + 1;
  std::vector<double> found;
  for (std::size_t from = 0; from + std::max(window, 2 * longest) <= o.size() || from == 0; from += window / 2) {
    const std::size_t to = std::min(o.size(), from + window);
    if (to - from <= longest) break;
    double mean = 0;
    for (std::size_t k = from; k < to; ++k) mean += o[k];
    mean /= static_cast<double>(to - from);
    double zero = 0;
    for (std::size_t k = from; k < to; ++k) zero += (o[k] - mean) * (o[k] - mean);
    double best = 0;
    for (std::size_t times = 1; times <= 3; ++times) {
      for (std::size_t lag = times * shortest; lag <= times * longest && lag + 1 < to - from; ++lag) {
        double sum = 0;
        for (std::size_t k = from; k + lag < to; ++k) sum += (o[k] - mean) * (o[k + lag] - mean);
        best = std::max(best, sum * static_cast<double>(to - from) / static_cast<double>(to - from - lag));
      }
    }
    found.push_back(zero > 0 ? best / zero : 0);
  }
  if (found.empty()) return 0;
  std::nth_element(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(found.size() / 2), found.end());
  return found[found.size() / 2];
}

// Each beat's accent: its onset, the low band's twice (the kick and the bass mark the bar).
std::vector<double> accents(const Envelope& e, const std::vector<double>& beats_in_frames) {
  std::vector<double> a;
  for (double b : beats_in_frames) {
    double most = 0;
    for (double d = -2; d <= 2; d += 1) most = std::max(most, onset_at(e.all, b + d) + 2 * onset_at(e.low, b + d));
    a.push_back(most);
  }
  return a;
}

// The mean accent of each of the bar's `m` beats, counting from the first beat.
std::vector<double> folded(const std::vector<double>& accent, std::size_t m) {
  std::vector<double> sum(m, 0.0), count(m, 0.0);
  for (std::size_t n = 0; n < accent.size(); ++n) {
    sum[n % m] += accent[n];
    count[n % m] += 1;
  }
  for (std::size_t j = 0; j < m; ++j) sum[j] /= std::max(1.0, count[j]);
  return sum;
}

// How far the strongest of the bar's beats stands above the others, against their mean.
double contrast(const std::vector<double>& f, std::size_t& strongest) {
  strongest = static_cast<std::size_t>(std::max_element(f.begin(), f.end()) - f.begin());
  double others = 0, all = 0;
  for (std::size_t j = 0; j < f.size(); ++j) {
    all += f[j];
    if (j != strongest) others += f[j];
  }
  others /= static_cast<double>(f.size() - 1);
  all /= static_cast<double>(f.size());
  return all > 0 ? (f[strongest] - others) / all : 0;
}

// Whether the beat divides in three: the onsets a third and two thirds of the way through it
// against those halfway.
bool divides_in_three(const Envelope& e, const std::vector<double>& beats_in_frames) {
  double thirds = 0, half = 0;
  for (std::size_t i = 0; i + 1 < beats_in_frames.size(); ++i) {
    const double a = beats_in_frames[i], span = beats_in_frames[i + 1] - a;
    for (double d = -1; d <= 1; d += 1) {
      thirds += 0.5 * (onset_at(e.rise, a + span / 3 + d) + onset_at(e.rise, a + 2 * span / 3 + d));
      half += onset_at(e.rise, a + span / 2 + d);
    }
  }
  return thirds > half;
}

// The pauses: runs of at least PAUSE_S where the sound lies PAUSE_DROP under its mean over the
// MEAN_LEVEL_S around it; each given by its middle, in seconds.
std::vector<double> pauses_in(const Envelope& e) {
  const double fps = e.frames_per_second;
  const std::size_t frames = e.energy.size();
  std::vector<double> running(frames + 1, 0.0);
  for (std::size_t k = 0; k < frames; ++k) running[k + 1] = running[k] + e.energy[k];
  const auto half = static_cast<std::size_t>(MEAN_LEVEL_S * fps / 2);
  const auto shortest = static_cast<std::size_t>(PAUSE_S * fps);
  std::vector<double> pauses;
  std::size_t run = 0;
  for (std::size_t k = 0; k <= frames; ++k) {
    bool quiet = false;
    if (k < frames) {
      const std::size_t from = k > half ? k - half : 0, to = std::min(frames, k + half);
      const double level = (running[to] - running[from]) / static_cast<double>(to - from);
      quiet = e.energy[k] < PAUSE_DROP * level;
    }
    if (quiet) {
      ++run;
    } else {
      if (run >= shortest) pauses.push_back((static_cast<double>(k) - static_cast<double>(run) / 2) / fps);
      run = 0;
    }
  }
  return pauses;
}

}  // namespace

double BeatGrid::beat_at(double n) const {
  const auto last = static_cast<double>(beats.size() - 1);
  if (beats.size() < 2) return (beats.empty() ? 0 : beats[0]) + n * beat_seconds;
  if (n <= 0) return beats[0] + n * (beats[1] - beats[0]);
  if (n >= last) return beats.back() + (n - last) * (beats.back() - beats[beats.size() - 2]);
  const auto i = static_cast<std::size_t>(n);
  return beats[i] + (n - static_cast<double>(i)) * (beats[i + 1] - beats[i]);
}

std::vector<double> BeatGrid::bar_lines(double from, double to) const {
  std::vector<double> lines;
  if (!has_beat()) return lines;
  const auto m = static_cast<double>(beats_per_bar);
  // The first bar line at or after `from`, counted in bars from the downbeat.
  double n = std::floor((from - beats[downbeat]) / bar_seconds()) - 2;
  while (beat_at(static_cast<double>(downbeat) + n * m) < from - 1e-9) n += 1;
  for (;; n += 1) {
    const double at = beat_at(static_cast<double>(downbeat) + n * m);
    if (at > to) break;
    lines.push_back(at);
  }
  return lines;
}

double BeatGrid::bpm_at(double seconds) const {
  if (beats.size() < 2) return 60 / beat_seconds;
  std::size_t i = 1;
  while (i + 1 < beats.size() && beats[i] < seconds) ++i;
  return 60 / (beats[i] - beats[i - 1]);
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
  // Too short to hold two of the slowest beats, or no sound at all: no beat.
  if (!heard || static_cast<double>(e.all.size()) < 2 * longest) return grid;
  double period = coarse_period(e, shortest, longest);
  if (periodicity(e.all, period) < MIN_PERIODICITY) {
    grid.pauses = pauses_in(e);
    return grid;
  }
  // The beat followed through the song, its period free to drift.
  const std::vector<double> tracked =
      tracked_beats(e.all, local_periods(e.all, period), first, std::min(e.all.size(), last + WINDOW_STEPS));
  std::vector<double> beats;
  if (tracked.size() < 2 || off_line(tracked) <= STEADY_FRAMES) {
    // A steady beat: one period and phase for the whole song, coarse to fine, since a whole
    // song's beats must line up to a few milliseconds at its end.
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
    for (double f = best_phase; f < static_cast<double>(e.all.size()) + period; f += period) beats.push_back(f);
    grid.beat_seconds = period / fps;
  } else {
    beats = tracked;
    grid.steady_tempo = false;
    std::vector<double> steps;
    for (std::size_t i = 1; i < beats.size(); ++i) steps.push_back(beats[i] - beats[i - 1]);
    std::nth_element(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(steps.size() / 2), steps.end());
    grid.beat_seconds = steps[steps.size() / 2] / fps;
  }

  // The meter: two beats to the bar or three, by which folds the accents more sharply (three
  // only when clearly so: the weak accents of a fast song's half-bars fold in three by chance); then
  // twice that when every other bar's first beat stands out from the bar's middle.
  const std::vector<double> accent = accents(e, beats);
  std::size_t two = 0, three = 0;
  const double duple = contrast(folded(accent, 2), two), triple = contrast(folded(accent, 3), three);
  std::size_t m = triple > TRIPLE_OVER * duple && triple > TRIPLE_LEAST ? 3 : 2;
  const std::vector<double> doubled = folded(accent, 2 * m);
  std::size_t one = 0;
  contrast(doubled, one);
  if (doubled[one] - doubled[(one + m) % (2 * m)] > DOUBLE_MARGIN * doubled[one]) {
    m *= 2;
  } else {
    one %= m;
  }
  grid.beats_per_bar = static_cast<int>(m);
  grid.compound = m == 6 || (m == 2 && divides_in_three(e, beats));
  grid.downbeat = one;
  for (double b : beats) grid.beats.push_back(b / fps);
  return grid;
}

}  // namespace vexo::encode
