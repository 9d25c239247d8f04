// The listener measure: noise against the masking threshold in critical bands.
#include "encode/measures/listener.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "encode/measures/frame_power.hpp"
#include "encode/measures/gain_fit.hpp"

namespace vexo::encode {
namespace {

constexpr std::size_t FRAME = 2048;  // 41 ms at the render rate
constexpr std::size_t HOP = FRAME / 2;
constexpr int MAX_DELAY_TICKS = 8;
constexpr double LOWEST_HZ = 20, HIGHEST_HZ = 20'000;
constexpr double HIGH_SHARE_FROM_HZ = 5000;
constexpr double QUIET_FRAME_DB = -40;
constexpr double SEGMENT_FLOOR_DB = -10, SEGMENT_CEILING_DB = 35;
constexpr std::size_t BANDS = 25;  // one per Bark, up to 20 kHz (24.6 Bark)

double to_db(double ratio) { return 10.0 * std::log10(std::max(ratio, 1e-30)); }
double from_db(double db) { return std::pow(10.0, db / 10.0); }

}  // namespace

double a_weighting_db(double hz) {
  const double f2 = hz * hz;
  const double ra =
      12194.0 * 12194.0 * f2 * f2 /
      ((f2 + 20.6 * 20.6) * std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) * (f2 + 12194.0 * 12194.0));
  return 20.0 * std::log10(std::max(ra, 1e-300)) + 2.0;
}

double bark(double hz) { return 13.0 * std::atan(0.00076 * hz) + 3.5 * std::atan((hz / 7500.0) * (hz / 7500.0)); }

Hearing listen(const std::vector<float>& reference, const BitStream& bits, Speaker speaker) {
  if (reference.size() != bits.size()) throw std::invalid_argument("listen: reference and bits differ in length");
  const std::vector<Biquad> filter = speaker_filter(speaker, RENDER_RATE_HZ);
  const std::vector<float> ref = FilterChain(filter).apply(hold_to_render_rate(reference));
  const std::vector<float> out = play_through(speaker, bits);
  const std::size_t margin = MAX_DELAY_TICKS * RENDER_FACTOR;
  if (ref.size() < 2 * margin + 4 * FRAME) throw std::invalid_argument("listen: too short to measure");
  const std::size_t lo = margin, hi = ref.size() - margin;
  const GainFit fit = fit_gain_and_delay(ref, out, lo, hi, MAX_DELAY_TICKS, std::ptrdiff_t(RENDER_FACTOR));
  // The source in the line's units is ref / gain. A stream that lost much of the source fits
  // with a small gain, one that plays nothing with none; but no sound the line plays is louder
  // than a full swing through the speaker's loudest frequency, so that is how loud a lost sound
  // is taken to have been.
  double peak_gain = 1;
  for (double hz = LOWEST_HZ; hz < RENDER_RATE_HZ / 2; hz *= 1.01)
    peak_gain = std::max(peak_gain, from_db(response_db(filter, hz, RENDER_RATE_HZ) / 2));
  const double least_gain = std::sqrt(fit.reference_power / double(hi - lo)) / peak_gain;
  if (least_gain == 0) return {};
  const double gain = std::abs(fit.gain) >= least_gain ? fit.gain : std::copysign(least_gain, fit.gain);
  const std::ptrdiff_t delay = fit.delay;

  // In the stream's own units (the line at full swing), where the listening level is set.
  std::vector<float> source(hi - lo), played(hi - lo), noise(hi - lo);
  for (std::size_t i = lo; i < hi; ++i) {
    source[i - lo] = static_cast<float>(ref[i] / gain);
    played[i - lo] = out[std::size_t(std::ptrdiff_t(i) + delay)];
    noise[i - lo] = played[i - lo] - source[i - lo];
  }

  FramePower spectra(FRAME);
  const double to_mean_square = spectra.to_mean_square();
  const double spl_of_mean_square = LISTENING_LEVEL_DB - to_db(0.5);

  // Each bin's band and A weight; each band's threshold in quiet (as a mean square).
  const std::size_t bins = FRAME / 2 + 1;
  std::vector<int> band_of(bins, -1);
  std::vector<double> a_weight(bins, 0.0);
  std::array<double, BANDS> quiet;
  quiet.fill(std::numeric_limits<double>::infinity());
  for (std::size_t k = 1; k < bins; ++k) {
    const double hz = double(k) * RENDER_RATE_HZ / double(FRAME);
    if (hz < LOWEST_HZ || hz > HIGHEST_HZ) continue;
    const auto b = std::min(BANDS - 1, static_cast<std::size_t>(bark(hz)));
    band_of[k] = int(b);
    a_weight[k] = from_db(a_weighting_db(hz));
    quiet[b] = std::min(quiet[b], from_db(threshold_in_quiet_db(hz) - spl_of_mean_square));
  }
  std::array<std::array<double, BANDS>, BANDS> spread;  // [maskee][masker], offset included
  for (std::size_t i = 0; i < BANDS; ++i) {
    for (std::size_t j = 0; j < BANDS; ++j) {
      spread[i][j] = from_db(spreading_db(double(i) - double(j)) - masking_offset_db(double(i)));
    }
  }

  double mean_frame = 0;
  for (float v : source) mean_frame += double(v) * v;
  mean_frame *= double(FRAME) / double(source.size());

  std::vector<double> ps, pn, pp;
  double nmr_sum = 0, snr_sum = 0, high = 0, total = 0;
  std::size_t frames = 0, sounding = 0;
  for (std::size_t start = 0; start + FRAME <= source.size(); start += HOP) {
    spectra.power(&source[start], ps);
    spectra.power(&noise[start], pn);
    spectra.power(&played[start], pp);
    std::array<double, BANDS> source_band{}, played_band{}, noise_band{};
    double a_signal = 0, a_noise = 0;
    for (std::size_t k = 1; k < bins; ++k) {
      total += pp[k];
      if (double(k) * RENDER_RATE_HZ / double(FRAME) >= HIGH_SHARE_FROM_HZ) high += pp[k];
      if (band_of[k] < 0) continue;
      const auto b = std::size_t(band_of[k]);
      source_band[b] += ps[k] * to_mean_square;
      played_band[b] += pp[k] * to_mean_square;
      noise_band[b] += pn[k] * to_mean_square;
      a_signal += ps[k] * a_weight[k];
      a_noise += pn[k] * a_weight[k];
    }
    // Noise is judged against the masking of the source and of what is played, whichever is
    // lower: the source's mask for noise added, the played sound's for a part of the source
    // that is missing, which nothing played masks.
    double ratio = 0;
    for (std::size_t i = 0; i < BANDS; ++i) {
      double source_mask = 0, played_mask = 0;
      for (std::size_t j = 0; j < BANDS; ++j) {
        source_mask += spread[i][j] * source_band[j];
        played_mask += spread[i][j] * played_band[j];
      }
      ratio += noise_band[i] / std::max(std::min(source_mask, played_mask), quiet[i]);
    }
    nmr_sum += ratio / double(BANDS);
    ++frames;
    double frame_power = 0;
    for (std::size_t i = start; i < start + FRAME; ++i) frame_power += double(source[i]) * source[i];
    if (to_db(frame_power / mean_frame) < QUIET_FRAME_DB) continue;
    snr_sum += std::clamp(to_db(a_signal / std::max(a_noise, 1e-30)), SEGMENT_FLOOR_DB, SEGMENT_CEILING_DB);
    ++sounding;
  }
  Hearing h;
  if (frames == 0) return h;
  // Every frame counts, the linear ratios averaged before the dB are taken: the loudest
  // noise is what is heard, and a pause is where noise is heard most.
  h.noise_to_mask_db = to_db(nmr_sum / double(frames));
  h.a_weighted_snr_db = sounding ? snr_sum / double(sounding) : 0.0;
  h.high_share = total > 0 ? high / total : 0.0;
  return h;
}

double excursion_db(const std::vector<float>& reference, const BitStream& bits) {
  if (reference.size() != bits.size()) throw std::invalid_argument("excursion: reference and bits differ in length");
  std::vector<float> line(bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) line[i] = bits[i] ? 1.0f : -1.0f;
  const std::vector<float> source = FilterChain(cone_travel(TICK_RATE_HZ)).apply(reference);
  const std::vector<float> played = FilterChain(cone_travel(TICK_RATE_HZ)).apply(line);
  const std::size_t margin = MAX_DELAY_TICKS;
  if (source.size() <= 2 * margin) throw std::invalid_argument("excursion: too short to measure");
  const std::size_t lo = margin, hi = source.size() - margin;
  // The source at the level the stream plays it: the least-squares level at the fitted delay.
  const std::ptrdiff_t delay = fit_gain_and_delay(source, played, lo, hi, MAX_DELAY_TICKS, 1).delay;
  double own = 0, cross = 0, power = 0;
  for (std::size_t i = lo; i < hi; ++i) {
    const double p = played[std::size_t(std::ptrdiff_t(i) + delay)];
    own += p * p;
    cross += p * source[i];
    power += double(source[i]) * source[i];
  }
  // A stream that plays none of the sound moves the cone for nothing.
  if (cross <= 0) return own > 0 ? HUGE_VAL : 0.0;
  return to_db(own * power / (cross * cross));
}

}  // namespace vexo::encode
