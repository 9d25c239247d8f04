// Turning a target waveform at the tick rate into one bit per tick.
#pragma once

#include <cstdint>
#include <span>

#include "encode/core/recording_layout.hpp"

namespace vexo::encode {

enum class Method {
  Trellis,     // look-ahead search over many candidate bit paths
  SigmaDelta,  // first-order error feedback
  Threshold,   // the sign of the target
};

// The defaults are those that did best on bench-encode's tuning clips as the listener model
// hears them (speaker, whole audible band, masking); the presets tune them further.
struct TrellisSettings {
  // Candidate paths kept after each sample. A wider search follows the weighting more closely,
  // which the listener does not hear as better: on the corpus's tuning half, with the floor
  // under the search, 8 paths gained 0.2-0.4 dB of mean margin over the threshold on 16 (6 and
  // 10 about as much, 4 less), in half the search's time.
  int paths = 8;
  // Paths kept where the target glides to or from rest, and for a decision depth before it: with
  // fewer than 16 the line's mean falls behind the glide and catches up in a burst of pulses.
  int glide_paths = 16;
  int depth = 48;  // samples a decision waits before it is final (at most 63)
  // Weight of the slow (below about 20 Hz) error, which keeps the bits' density near the
  // target's mean: the playback path barely hears it, but a speaker held to one side for long
  // stretches wastes its travel (bench-encode's cone column weighs that). With the masking
  // weighting and the floor beside it, lower weights are heard as a little less noise on the
  // tuning clips (1.5: 0.1-0.2 dB, at the cone's travel of 2.5; 1.0: 0.3-0.6 dB, for 0.2 dB more
  // travel), but below 2.5 a quiet tone alone is played at under a quarter of its power.
  double dc_weight = 2.5;
  // Weight of the error above about 5 kHz. The in-band weighting hears almost nothing up
  // there, so without it the search would put its noise there, and in every quiet moment the
  // pattern alternating at the Nyquist frequency: a real speaker plays both as a loud 6.2 kHz
  // whistle and its images above.
  double whistle_weight = 3.0;
  // The error is also weighted by a first-order pre-emphasis, flat at DC and rising by
  // (1 + tilt) / (1 - tilt) towards the Nyquist frequency: speech and music carry most of their
  // energy low, where it hides the noise this moves there.
  double noise_tilt = 0.0;
  // How closely an added weighting of the error follows the masking threshold the target sets
  // around each moment (0: not used; 1: noise counted against the mask as the ear hears it),
  // beside the in-band weighting, which keeps tones the masking alone would let go.
  double mask_depth = 1.0;
  // The second pass: the share of frames (20.6 ms each) whose noise the first pass left furthest
  // above the masking threshold, searched again with the masking weighting at refine_mask_depth,
  // joined to the first pass's bits at both ends and kept where the masking analysis hears less
  // noise. Off by default: beside a first pass that has the masking weighting itself it gained
  // at most 0.1 dB of noise-to-mask ratio on the tuning clips (a twentieth or a tenth of the
  // frames, 4 to 16 paths, masking depth 0 to 2) for 10-25 % more CPU time. Over a first pass
  // with the in-band weighting alone it gained 0.3-0.9 dB there.
  double refine_share = 0.0;
  int refine_paths = 4;
  int refine_depth = 32;
  double refine_mask_depth = 1.0;
  // The plain threshold as a floor: stretch by stretch, its bits where the masking analysis
  // hears them through the speaker models as less noise (see quantize.cpp).
  bool plain_floor = true;
};

// target: the wanted speaker waveform, +1 = line driven, -1 = released.
// hold: 1 where the line must stay released (true silence), 2 where the target glides to or
// from that rest; may be empty.
// source: the sound before it was conditioned into the target, as long as it, what a listener
// compares the stream with and the floor judges it against; empty: the target's own sound.
BitStream quantize(Method method, std::span<const float> target, std::span<const std::uint8_t> hold,
                   const TrellisSettings& settings = {}, std::span<const float> source = {});

}  // namespace vexo::encode
