// The in-band quality measures: segmental SNR and log-spectral distance.
#include "encode/measures/quality.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "encode/core/filters.hpp"
#include "encode/measures/gain_fit.hpp"

namespace vexo::encode {
namespace {

// Scores a bit stream against its source after both pass through the same playback model. One gain
// and one delay are fitted over the whole stream, and the aligned copy then feeds two comparisons:
// sample errors in short frames, and band spectra in overlapping ones. Both leave out frames far
// below the source's mean power, and both stay in the range the delay search can read.
constexpr int MAX_DELAY = 64;
constexpr double FRAME_S = 0.02;
constexpr double SEGMENT_FLOOR_DB = -10, SEGMENT_CEILING_DB = 35;
constexpr double QUIET_FRAME_DB = -40;
constexpr std::size_t SPECTRUM_FRAME = 512, SPECTRUM_HOP = 256;
constexpr double SPECTRUM_LOW_HZ = 150, SPECTRUM_HIGH_HZ = 4000;

// Each call builds its own filter chain, so nothing left from one signal colours the next.
std::vector<double> heard(const std::vector<double>& x) {
  FilterChain model(playback_model(TICK_RATE_HZ));
  std::vector<double> y(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) y[i] = model.process(x[i]);
  return y;
}

// Flooring both powers keeps the result finite: with no noise, a signal of 1 gives 300 dB, and two
// zeros give 0 dB.
double power_db(double signal, double noise) {
  return 10.0 * std::log10(std::max(signal, 1e-30) / std::max(noise, 1e-30));
}

// Power spectra of Hann-windowed frames over the measured band, one row per frame.
class BandSpectrum {
 public:
  BandSpectrum() {
    // Rounding up here and down for the last bin keeps every bin's centre inside the band.
    const auto first = static_cast<std::size_t>(std::ceil(SPECTRUM_LOW_HZ * SPECTRUM_FRAME / TICK_RATE_HZ));
    const auto last = static_cast<std::size_t>(std::floor(SPECTRUM_HIGH_HZ * SPECTRUM_FRAME / TICK_RATE_HZ));
    for (std::size_t i = 0; i < SPECTRUM_FRAME; ++i) {
      window_.push_back(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(SPECTRUM_FRAME)));
    }
    for (std::size_t k = first; k <= last; ++k) {
      for (std::size_t i = 0; i < SPECTRUM_FRAME; ++i) {
        // Whole turns are dropped in integers before the division, so large products lose no
        // precision: k = 100, i = 300 gives 30000 % 512 = 304, the phase 304/512 of a turn.
        const double phase = 2.0 * std::numbers::pi * double(k * i % SPECTRUM_FRAME) / double(SPECTRUM_FRAME);
        // The window is multiplied into the tables, one row of SPECTRUM_FRAME entries per bin, so
        // frame() needs only two dot products per bin.
        cos_.push_back(std::cos(phase) * window_[i]);
        sin_.push_back(std::sin(phase) * window_[i]);
      }
    }
    bins_ = last - first + 1;
  }

  std::size_t bins() const { return bins_; }

  // x must have SPECTRUM_FRAME readable samples. Element 0 is the band's lowest bin, not DC.
  std::vector<double> frame(const double* x) const {
    std::vector<double> power(bins_);
    for (std::size_t k = 0; k < bins_; ++k) {
      const double* c = &cos_[k * SPECTRUM_FRAME];
      const double* s = &sin_[k * SPECTRUM_FRAME];
      double re = 0, im = 0;
      for (std::size_t i = 0; i < SPECTRUM_FRAME; ++i) {
        re += c[i] * x[i];
        im += s[i] * x[i];
      }
      power[k] = re * re + im * im;
    }
    return power;
  }

 private:
  std::vector<double> window_, cos_, sin_;
  std::size_t bins_ = 0;
};

}  // namespace

Quality measure(const std::vector<float>& reference, const BitStream& bits) {
  // The minimum of 2048 samples also keeps n - MAX_DELAY from wrapping and leaves room for several
  // spectrum frames.
  if (reference.size() != bits.size() || reference.size() < 4 * SPECTRUM_FRAME) {
    throw std::invalid_argument("measure: reference and bits must match and be long enough");
  }
  const std::size_t n = reference.size();
  const std::vector<double> ref = heard(std::vector<double>(reference.begin(), reference.end()));
  std::vector<double> levels(n);
  for (std::size_t i = 0; i < n; ++i) levels[i] = bits[i] ? 1.0 : -1.0;
  const std::vector<double> out = heard(levels);

  Quality q;
  // With this margin, i + delay stays within 0 .. n - 1 for every delay tried.
  const std::size_t lo = MAX_DELAY, hi = n - MAX_DELAY;
  // The gain is shared by all frames, so a level that drifts within the stream counts as error.
  const GainFit fit = fit_gain_and_delay(ref, out, lo, hi, MAX_DELAY, 1);
  const double gain = fit.gain, ref_power = fit.reference_power, best_residual = fit.residual;
  q.delay = int(fit.delay);
  std::vector<double> fitted(n, 0.0);
  for (std::size_t i = lo; i < hi; ++i)
    fitted[i] = gain * out[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i) + q.delay)];
  q.band_snr_db = power_db(ref_power, best_residual);

  const auto frame = static_cast<std::size_t>(FRAME_S * TICK_RATE_HZ);
  // Scaled to a frame's sum, to compare directly with the unnormalised sums below.
  const double mean_frame_power = ref_power * double(frame) / double(hi - lo);
  double segment_sum = 0;
  std::size_t segments = 0;
  for (std::size_t start = lo; start + frame <= hi; start += frame) {
    double signal = 0, noise = 0;
    for (std::size_t i = start; i < start + frame; ++i) {
      signal += ref[i] * ref[i];
      noise += (ref[i] - fitted[i]) * (ref[i] - fitted[i]);
    }
    if (power_db(signal, mean_frame_power) < QUIET_FRAME_DB) continue;
    // The clamp stops one nearly perfect or ruined frame from dominating the mean.
    segment_sum += std::clamp(power_db(signal, noise), SEGMENT_FLOOR_DB, SEGMENT_CEILING_DB);
    ++segments;
  }
  q.segmental_snr_db = segments ? segment_sum / double(segments) : 0.0;

  const BandSpectrum spectrum;
  const double mean_spectrum_frame = ref_power * double(SPECTRUM_FRAME) / double(hi - lo);
  // Spectra below this floor count as the floor, so near-empty bins do not dominate.
  const double bin_floor = 1e-6 * mean_spectrum_frame;
  double distance_sum = 0;
  std::size_t frames = 0;
  for (std::size_t start = lo; start + SPECTRUM_FRAME <= hi; start += SPECTRUM_HOP) {
    double signal = 0;
    for (std::size_t i = start; i < start + SPECTRUM_FRAME; ++i) signal += ref[i] * ref[i];
    if (power_db(signal, mean_spectrum_frame) < QUIET_FRAME_DB) continue;
    const std::vector<double> a = spectrum.frame(&ref[start]);
    const std::vector<double> b = spectrum.frame(&fitted[start]);
    double squares = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
      // With a[k] = 0 and b[k] at 99 floors, this is 1 against 100, or -20 dB; squaring makes
      // excess and loss count alike.
      const double ratio = power_db(a[k] + bin_floor, b[k] + bin_floor);
      squares += ratio * ratio;
    }
    // RMS over the bins first, then a plain mean over the frames kept.
    distance_sum += std::sqrt(squares / double(a.size()));
    ++frames;
  }
  q.spectral_distance_db = frames ? distance_sum / double(frames) : 0.0;
  return q;
}

}  // namespace vexo::encode
