// The masking threshold a sound sets in critical bands, frame by frame, and the error weighting
// the trellis fits to it. Built from exact arithmetic and lib/math's portable functions only, so
// that the encoder gives the same bits in every build; the listener measure shares the ear's
// curves from here.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "encode/core/filters.hpp"

namespace vexo::encode {

// Level the listener hears a full-swing sine at (1 kHz, amplitude 1 after the speaker).
constexpr double LISTENING_LEVEL_DB = 80.0;

double threshold_in_quiet_db(double hz);    // dB SPL, Terhardt's approximation
double spreading_db(double bark_distance);  // masker to maskee, Schroeder's function
// How far the masking threshold lies below the spread power of the band at this critical-band
// rate: halfway between a tone masking noise (14.5 + z dB) and noise masking a tone (5.5 dB),
// since music is both.
double masking_offset_db(double bark);

// Critical bands one Bark wide up to 20 kHz.
constexpr std::size_t CRITICAL_BANDS = 25;

// Order of the weighting filter fitted to each frame: enough to follow a masking curve's peaks
// and valleys over the tick rate's band.
constexpr std::size_t MASK_ORDER = 12;
// A(z) = 1 + a[0] z^-1 + ... + a[MASK_ORDER - 1] z^-MASK_ORDER.
using MaskFilter = std::array<double, MASK_ORDER>;
// Samples between the centres of two frames (10.3 ms at the tick rate); a frame is four times as long.
constexpr std::size_t MASK_HOP = 128;

// For the frames of wave (line units, at the tick rate) centred at 0, MASK_HOP, 2 MASK_HOP, ...:
// the minimum-phase A(z) whose |A|^2 follows mask^-depth, the masking threshold the frame sets
// (threshold in quiet included) raised to -depth. An error weighted through A counts as the ear
// hears it against that frame's masking, at depth 1; depth 0 weighs every frequency alike.
std::vector<MaskFilter> masking_filters(std::span<const float> wave, double depth);
// The filter of frame f alone.
MaskFilter masking_filter(std::span<const float> wave, double depth, std::size_t frame);

// How far the noise in a stream, played through a speaker (images included), lies above the
// masking threshold a wave sets through that speaker, in frames as long as the weighting's
// centred at 0, hop, 2 hop, ...: the mean over the critical bands of its power over the
// threshold, as a ratio (1: just at it). The noise is what is played less the wave at the level
// the stream plays it through that speaker (a line driven as hard as ours cannot follow the wave
// in full, and a sound only a little quieter is not heard as noise), fitted once by least
// squares from `played` over the frames that see [from, to). The threshold is that of the wave
// or of what is played, whichever is lower: a part of the wave that is not played is masked by
// nothing that is. Each speaker is a filter at `rate_hz` (none: the bare line alone), all judged
// from the same spectra.
class NoiseToMask {
 public:
  NoiseToMask(std::span<const float> wave, std::size_t hop, std::span<const float> played, std::size_t from,
              std::size_t to, std::span<const std::vector<Biquad>> speakers = {}, double rate_hz = 0);

  // Fits the levels again from another stream, the wave's analysis kept.
  void fit_levels(std::span<const float> played, std::size_t from, std::size_t to);
  const std::vector<double>& levels() const { return levels_; }
  void set_levels(std::vector<double> levels) { levels_ = std::move(levels); }

  std::size_t frames() const { return frames_; }
  std::size_t speakers() const { return gains_.size(); }
  // Frames [first, last) that see any sample of [from, to).
  std::pair<std::size_t, std::size_t> frames_over(std::size_t from, std::size_t to) const;
  // The samples [from, to) of the wave that frame f sees.
  std::pair<std::size_t, std::size_t> samples_of(std::size_t f) const;
  // Frame f's ratio when `played` (+1 / -1, sample by sample against the wave) is played, under
  // each speaker in turn.
  void ratios(std::span<const float> played, std::size_t f, std::span<double> out) const;
  double ratio(std::span<const float> played, std::size_t f) const;  // the first speaker's

 private:
  std::size_t hop_;
  std::size_t frames_;
  std::size_t length_;
  std::vector<std::vector<double>> gains_;  // each speaker's power gain at each heard bin
  std::vector<double> levels_;              // the level the stream plays the wave at, speaker by speaker
  std::vector<double> wave_re_, wave_im_;   // each frame's spectrum of the wave
  // The wave's masking threshold at level 1, frame by frame, speaker by speaker, before the
  // threshold in quiet is laid under it.
  std::vector<std::array<double, CRITICAL_BANDS>> spreads_;
};

}  // namespace vexo::encode
