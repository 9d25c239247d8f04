// The masking threshold and the trellis's masking weighting fitted to it, frame by frame, from exact arithmetic.
#include "encode/core/masking.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "encode/core/recording_layout.hpp"
#include "math/portable_math.hpp"

namespace vexo::encode {
namespace {

constexpr double PI = std::numbers::pi;
// As long as the listener's frames (41 ms), so that the bass is told apart from the band below it.
constexpr std::size_t FRAME = 4 * MASK_HOP;
constexpr std::size_t BINS = FRAME / 2 + 1;
// Zwicker's critical-band edges up to 20 kHz; a table rather than the arctangent formula, so
// that no band edge depends on a library's rounding.
constexpr std::array<double, 26> BAND_EDGES_HZ = {0,    100,  200,  300,  400,  510,   630,   770,  920,
                                                  1080, 1270, 1480, 1720, 2000, 2320,  2700,  3150, 3700,
                                                  4400, 5300, 6400, 7700, 9500, 12000, 15500, 20000};
constexpr std::size_t BANDS = BAND_EDGES_HZ.size() - 1;
static_assert(BANDS == CRITICAL_BANDS);
// The line holds each bit for a tick, so what it plays at f is also heard at the images
// k * tick rate +/- f, fading as sin(x)/x: the bins up to 20 kHz, FRAME of them per tick rate.
constexpr std::size_t HEARD_BINS = std::size_t(20'000.0 * FRAME / TICK_RATE_HZ) + 1;
// Slightly more than the fit's own share of white noise, so that the deepest valleys of a
// curve cannot make the fit ill-conditioned.
constexpr double WHITE_NOISE_CORRECTION = 1e-6;

// The widest range, in dB, between the most and the least weighted frequencies.
constexpr double SHAPE_RANGE_DB = 25.0;

double db_to_power(double db) { return math::ten_to(db / 10.0); }

// What stays the same from frame to frame: the window, the FFT's twiddles and order, where each heard bin
// comes from and how strongly, the spreading between bands and each band's threshold in quiet.
struct Ear {
  std::array<double, FRAME> window{};
  std::array<double, FRAME / 2> twiddle_re{}, twiddle_im{};
  std::array<std::size_t, FRAME> reversed{};         // where each sample goes before the butterflies
  std::array<std::size_t, HEARD_BINS> source_bin{};  // the bin at the tick rate it is an image of
  std::array<double, HEARD_BINS> hold_gain{};        // (sin x / x)^2 of the hold
  std::array<std::size_t, HEARD_BINS> band_of{};
  std::array<std::array<double, BANDS>, BANDS> spread{};  // [maskee][masker], offset included
  std::array<double, BANDS> quiet{};                      // as a frame's mean square
  std::array<std::array<double, BINS>, MASK_ORDER + 1> cosine{};
  double to_mean_square = 0;

  Ear() {
    double window_power = 0;
    for (std::size_t i = 0; i < FRAME; ++i) {
      const double s = math::sine(PI * double(i) / double(FRAME));
      window[i] = s * s;  // Hann
      window_power += window[i] * window[i];
    }
    to_mean_square = 2.0 / (double(FRAME) * window_power);
    for (std::size_t k = 0; k < FRAME / 2; ++k) {
      const double phase = 2.0 * PI * double(k) / double(FRAME);
      twiddle_re[k] = math::sine(phase + PI / 2);
      twiddle_im[k] = -math::sine(phase);
    }
    for (std::size_t i = 0, j = 0; i < FRAME; ++i) {
      reversed[i] = j;
      // j runs through the bit-reversed indices.
      std::size_t bit = FRAME >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j |= bit;
    }
    const double spl_of_mean_square = LISTENING_LEVEL_DB - 10.0 * math::log10_of(0.5);
    quiet.fill(HUGE_VAL);
    for (std::size_t k = 0; k < HEARD_BINS; ++k) {
      const double hz = double(k) * TICK_RATE_HZ / double(FRAME);
      const std::size_t folded = k % FRAME;
      source_bin[k] = folded < BINS ? folded : FRAME - folded;
      const double x = PI * double(k) / double(FRAME);
      hold_gain[k] = k == 0 ? 1.0 : (math::sine(x) / x) * (math::sine(x) / x);
      std::size_t b = 0;
      while (b + 1 < BANDS && hz >= BAND_EDGES_HZ[b + 1]) ++b;
      band_of[k] = b;
      // The threshold at DC is infinite; the band's other bins set it.
      if (k > 0) quiet[b] = std::min(quiet[b], db_to_power(threshold_in_quiet_db(hz) - spl_of_mean_square));
    }
    for (std::size_t i = 0; i < BANDS; ++i) {
      for (std::size_t j = 0; j < BANDS; ++j) {
        spread[i][j] = db_to_power(spreading_db(double(i) - double(j)) - masking_offset_db(double(i)));
      }
    }
    for (std::size_t lag = 0; lag <= MASK_ORDER; ++lag) {
      for (std::size_t k = 0; k < BINS; ++k) {
        // The spectrum is even: every bin but DC and Nyquist stands for two.
        const double count = k == 0 || k == BINS - 1 ? 1.0 : 2.0;
        cosine[lag][k] = count * math::sine(2.0 * PI * double(k * lag % FRAME) / double(FRAME) + PI / 2);
      }
    }
  }

  // |X|^2 of the windowed frame, bins 0 .. FRAME / 2, by an in-place radix-2 FFT. The real and
  // imaginary parts are kept apart and multiplied as std::complex does for finite values (without
  // its check for NaN), so that the butterflies run side by side, to the same bits.
  void power(const float* x, std::array<double, BINS>& out) const {
    std::array<double, FRAME> re, im;
    spectrum(x, re, im);
    for (std::size_t k = 0; k < BINS; ++k) out[k] = re[k] * re[k] + im[k] * im[k];
  }

  // The windowed frame's spectrum, bins 0 .. FRAME / 2 of it in use.
  void spectrum(const float* x, std::array<double, FRAME>& re, std::array<double, FRAME>& im) const {
    im.fill(0.0);
    for (std::size_t i = 0; i < FRAME; ++i) re[reversed[i]] = double(x[i]) * window[i];
    for (std::size_t half = 1; half < FRAME; half *= 2) {
      const std::size_t step = FRAME / (2 * half);
      for (std::size_t start = 0; start < FRAME; start += 2 * half) {
        for (std::size_t k = 0; k < half; ++k) {
          const std::size_t i = start + k, j = start + k + half;
          const double wr = twiddle_re[k * step], wi = twiddle_im[k * step];
          const double tr = wr * re[j] - wi * im[j], ti = wr * im[j] + wi * re[j];
          re[j] = re[i] - tr;
          im[j] = im[i] - ti;
          re[i] += tr;
          im[i] += ti;
        }
      }
    }
  }

  // The held wave's power in each band up to 20 kHz, images included, from the frame's bins, each
  // heard bin through `gain` (a speaker's power gain; none: the bare line).
  std::array<double, BANDS> band_power(const std::array<double, BINS>& bins, const double* gain = nullptr) const {
    std::array<double, BANDS> power{};
    // A constant offset is not heard: the bins from 1 up. Each band's bins follow one another,
    // so its sum is kept in a register until the next band begins.
    double sum = 0;
    for (std::size_t k = 1; k < HEARD_BINS; ++k) {
      sum += bins[source_bin[k]] * hold_gain[k] * to_mean_square * (gain ? gain[k] : 1.0);
      if (k + 1 == HEARD_BINS || band_of[k + 1] != band_of[k]) {
        power[band_of[k]] = sum;
        sum = 0;
      }
    }
    return power;
  }

  // The masking threshold in each band that the frame starting at x sets.
  std::array<double, BANDS> mask(const float* x) const {
    std::array<double, BINS> bins{};
    power(x, bins);
    return mask_of(bins, nullptr);
  }

  // The masking threshold that a frame of these bins sets when played through `gain`.
  std::array<double, BANDS> mask_of(const std::array<double, BINS>& bins, const double* gain) const {
    std::array<double, BANDS> mask = spread_of(bins, gain);
    for (std::size_t i = 0; i < BANDS; ++i) mask[i] = std::max(mask[i], quiet[i]);
    return mask;
  }

  // The same before the threshold in quiet is laid under it.
  std::array<double, BANDS> spread_of(const std::array<double, BINS>& bins, const double* gain) const {
    const std::array<double, BANDS> signal = band_power(bins, gain);
    std::array<double, BANDS> mask{};
    for (std::size_t i = 0; i < BANDS; ++i) {
      for (std::size_t j = 0; j < BANDS; ++j) mask[i] += spread[i][j] * signal[j];
    }
    return mask;
  }

  MaskFilter filter(const float* x, double depth) const {
    const std::array<double, BANDS> mask = this->mask(x);
    // How much an error at each frequency is heard: against the mask where it plays and at
    // each of its images. The noise shape the weighting allows is the inverse, to the depth.
    std::array<double, BINS> heard{};
    for (std::size_t k = 0; k < HEARD_BINS; ++k) heard[source_bin[k]] += hold_gain[k] / mask[band_of[k]];
    std::array<double, BINS> shape = heard;
    math::logarithms(shape);
    for (double& v : shape) v *= -depth;
    math::exponentials(shape);
    const double lowest = *std::min_element(shape.begin(), shape.end());
    // Where a loud tone masks, the ear forgives much of the noise, but not the tone's loss: the
    // error there is the sound itself. So no frequency's error counts for less than a set share
    // of the most closely watched one's.
    const double ceiling = lowest * db_to_power(SHAPE_RANGE_DB);
    for (double& v : shape) v = std::min(v, ceiling);
    // The shape's autocorrelation, and by Levinson's recursion the predictor whose error filter
    // A has 1 / |A|^2 following the shape: weighting by A whitens noise of that shape.
    std::array<double, MASK_ORDER + 1> r{};
    for (std::size_t lag = 0; lag <= MASK_ORDER; ++lag) {
      for (std::size_t k = 0; k < BINS; ++k) r[lag] += cosine[lag][k] * shape[k];
    }
    r[0] *= 1.0 + WHITE_NOISE_CORRECTION;
    std::array<double, MASK_ORDER + 1> a{1.0};
    double error = r[0];
    for (std::size_t i = 1; i <= MASK_ORDER && error > 0; ++i) {
      double acc = r[i];
      for (std::size_t j = 1; j < i; ++j) acc += a[j] * r[i - j];
      const double reflection = -acc / error;
      std::array<double, MASK_ORDER + 1> next = a;
      for (std::size_t j = 1; j < i; ++j) next[j] = a[j] + reflection * a[i - j];
      next[i] = reflection;
      a = next;
      error *= 1.0 - reflection * reflection;
    }
    MaskFilter f{};
    std::copy(a.begin() + 1, a.end(), f.begin());
    return f;
  }
};

}  // namespace

double threshold_in_quiet_db(double hz) {
  const double k = hz / 1000.0;
  return 3.64 * math::exponential(-0.8 * math::logarithm(k)) - 6.5 * math::exponential(-0.6 * (k - 3.3) * (k - 3.3)) +
         1e-3 * k * k * k * k;
}

double spreading_db(double dz) {
  const double x = dz + 0.474;
  return 15.81 + 7.5 * x - 17.5 * std::sqrt(1.0 + x * x);
}

double masking_offset_db(double z) { return 0.5 * (14.5 + z) + 0.5 * 5.5; }

namespace {

const Ear& ear() {
  static const Ear ear;
  return ear;
}

// The frame of wave centred on sample c, silence where it reaches past either end.
std::array<float, FRAME> frame_at(std::span<const float> wave, std::size_t c) {
  std::array<float, FRAME> frame{};
  for (std::size_t i = 0; i < FRAME; ++i) {
    if (c + i >= FRAME / 2 && c + i - FRAME / 2 < wave.size()) frame[i] = wave[c + i - FRAME / 2];
  }
  return frame;
}

}  // namespace

MaskFilter masking_filter(std::span<const float> wave, double depth, std::size_t frame) {
  return ear().filter(frame_at(wave, frame * MASK_HOP).data(), depth);
}

std::vector<MaskFilter> masking_filters(std::span<const float> wave, double depth) {
  // Sample n lies between frames n / MASK_HOP and the one after.
  std::vector<MaskFilter> filters(wave.size() / MASK_HOP + 2);
  for (std::size_t f = 0; f < filters.size(); ++f) filters[f] = masking_filter(wave, depth, f);
  return filters;
}

NoiseToMask::NoiseToMask(std::span<const float> wave, std::size_t hop, std::span<const float> played, std::size_t from,
                         std::size_t to, std::span<const std::vector<Biquad>> speakers, double rate_hz)
    : hop_(hop), frames_(wave.size() / hop + 1), length_(wave.size()) {
  if (speakers.empty()) gains_.emplace_back(HEARD_BINS, 1.0);
  for (const std::vector<Biquad>& speaker : speakers) {
    std::vector<double>& gain = gains_.emplace_back(HEARD_BINS);
    for (std::size_t k = 0; k < HEARD_BINS; ++k)
      gain[k] = power_response(speaker, double(k) * TICK_RATE_HZ / double(FRAME), rate_hz);
  }
  const std::size_t count = gains_.size();
  wave_re_.resize(frames_ * BINS);
  wave_im_.resize(frames_ * BINS);
  spreads_.resize(frames_ * count);
  std::array<double, FRAME> re, im;
  std::array<double, BINS> bins{};
  for (std::size_t f = 0; f < frames_; ++f) {
    ear().spectrum(frame_at(wave, f * hop).data(), re, im);
    for (std::size_t k = 0; k < BINS; ++k) {
      wave_re_[f * BINS + k] = re[k];
      wave_im_[f * BINS + k] = im[k];
      bins[k] = re[k] * re[k] + im[k] * im[k];
    }
    for (std::size_t s = 0; s < count; ++s) spreads_[f * count + s] = ear().spread_of(bins, gains_[s].data());
  }
  fit_levels(played, from, to);
}

void NoiseToMask::fit_levels(std::span<const float> played, std::size_t from, std::size_t to) {
  // By least squares in the frames over [from, to), through each speaker: the wave's product
  // with what is played and the power of what is played, as the heard bins carry them.
  const std::size_t count = gains_.size();
  std::vector<double> product(count, 0.0), power(count, 0.0);
  std::array<double, FRAME> played_re, played_im;
  const auto [first, last] = frames_over(from, to);
  for (std::size_t f = first; f < last; ++f) {
    ear().spectrum(frame_at(played, f * hop_).data(), played_re, played_im);
    const double* re = &wave_re_[f * BINS];
    const double* im = &wave_im_[f * BINS];
    std::array<double, BINS> cross{}, own{};
    for (std::size_t k = 0; k < BINS; ++k) {
      cross[k] = re[k] * played_re[k] + im[k] * played_im[k];
      own[k] = played_re[k] * played_re[k] + played_im[k] * played_im[k];
    }
    for (std::size_t s = 0; s < count; ++s) {
      const std::array<double, BANDS> p = ear().band_power(cross, gains_[s].data());
      const std::array<double, BANDS> w = ear().band_power(own, gains_[s].data());
      for (std::size_t b = 0; b < BANDS; ++b) {
        product[s] += p[b];
        power[s] += w[b];
      }
    }
  }
  levels_.clear();
  for (std::size_t s = 0; s < count; ++s) levels_.push_back(product[s] > 0 ? power[s] / product[s] : 1.0);
}

std::pair<std::size_t, std::size_t> NoiseToMask::frames_over(std::size_t from, std::size_t to) const {
  const std::size_t first = from < FRAME / 2 ? 0 : (from - FRAME / 2) / hop_ + 1;
  const std::size_t last = std::min(frames_, (to + FRAME / 2 - 1) / hop_ + 1);
  return {first, std::max(first, last)};
}

std::pair<std::size_t, std::size_t> NoiseToMask::samples_of(std::size_t f) const {
  const std::size_t centre = f * hop_;
  return {centre < FRAME / 2 ? 0 : centre - FRAME / 2, std::min(length_, centre + FRAME / 2)};
}

void NoiseToMask::ratios(std::span<const float> played, std::size_t f, std::span<double> out) const {
  std::array<double, FRAME> re, im;
  ear().spectrum(frame_at(played, f * hop_).data(), re, im);
  std::array<double, BINS> played_bins{}, error_bins{};
  for (std::size_t k = 0; k < BINS; ++k) played_bins[k] = re[k] * re[k] + im[k] * im[k];
  const double* wave_re = &wave_re_[f * BINS];
  const double* wave_im = &wave_im_[f * BINS];
  for (std::size_t s = 0; s < gains_.size(); ++s) {
    // The error is what is played less the wave at the level it is played at.
    const double level = levels_[s];
    for (std::size_t k = 0; k < BINS; ++k) {
      const double er = re[k] - level * wave_re[k], ei = im[k] - level * wave_im[k];
      error_bins[k] = er * er + ei * ei;
    }
    const std::array<double, BANDS> heard = ear().band_power(error_bins, gains_[s].data());
    const std::array<double, BANDS> played_mask = ear().mask_of(played_bins, gains_[s].data());
    const std::array<double, BANDS>& spread = spreads_[f * gains_.size() + s];
    double sum = 0;
    for (std::size_t b = 0; b < BANDS; ++b) {
      const double wave_mask = std::max(level * level * spread[b], ear().quiet[b]);
      sum += heard[b] / std::min(wave_mask, played_mask[b]);
    }
    out[s] = sum / double(BANDS);
  }
}

double NoiseToMask::ratio(std::span<const float> played, std::size_t f) const {
  std::array<double, 8> each{};
  if (gains_.size() > each.size()) throw std::logic_error("NoiseToMask: too many speakers");
  ratios(played, f, std::span(each).first(gains_.size()));
  return each[0];  // the first speaker's, or the bare line's
}

}  // namespace vexo::encode
