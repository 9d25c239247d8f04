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

// How far an error, played as the bare line plays it (images included), lies above the masking
// threshold a wave sets, in frames as long as the weighting's centred at 0, hop, 2 hop, ...: the
// mean over the critical bands of its power over the threshold, as a ratio (1: just at it). The
// threshold is that of the wave or of what is played, whichever is lower: a part of the wave
// that is not played is masked by nothing that is.
class NoiseToMask {
 public:
  NoiseToMask(std::span<const float> wave, std::size_t hop);

  std::size_t frames() const { return masks_.size(); }
  // Frames [first, last) that see any sample of [from, to).
  std::pair<std::size_t, std::size_t> frames_over(std::size_t from, std::size_t to) const;
  // Frame f's ratio for `error` (sample by sample against the wave) when `played` is played.
  double ratio(std::span<const float> error, std::span<const float> played, std::size_t f) const;

 private:
  std::size_t hop_;
  std::vector<std::array<double, CRITICAL_BANDS>> masks_;
};

}  // namespace vexo::encode
