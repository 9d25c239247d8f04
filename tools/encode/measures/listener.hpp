// What a listener hears of a one-bit stream: the stream played as a square wave through a
// speaker model, against the source played the same way, the difference judged as the ear
// judges it (equal-loudness weighting and masking in critical bands).
#pragma once

#include <vector>

#include "encode/core/masking.hpp"
#include "encode/core/recording_layout.hpp"
#include "encode/core/speaker_model.hpp"

namespace vexo::encode {

struct Hearing {
  // Noise-to-mask ratio: the noise's power over the masking threshold, in critical bands up to
  // 20 kHz, the threshold the lower of the source's and the played sound's (so a lost part of
  // the source counts against what is left); the mean over every band of every frame, pauses
  // included, in dB. Lower is better; below 0 the noise is mostly masked.
  double noise_to_mask_db = 0;
  // Segmental SNR with both spectra A-weighted, frames clamped to -10..35 dB; frames more than
  // 40 dB under the source's mean are left out, a pause has no signal to compare with.
  double a_weighted_snr_db = 0;
  // Share of what the speaker plays that lies at or above 5 kHz.
  double high_share = 0;
};

// reference: the source at the tick rate (it is held for a tick as well, so the best a
// many-level line could play counts as perfect). The bits' gain and delay are fitted first.
Hearing listen(const std::vector<float>& reference, const BitStream& bits, Speaker speaker);

// How far the stream drives the small cone against how far the sound itself would: the RMS of
// the cone's travel for the stream over that for the source at the level the stream plays it,
// in dB. Below its resonance a cone's travel follows the drive, above it it falls 12 dB an
// octave, so the travel is the line through a second-order low-pass at the resonance. Above 0
// the cone moves further than the music asks, in a slow swing or a drift to one side, which
// wastes travel the bass needs and thumps.
double excursion_db(const std::vector<float>& reference, const BitStream& bits);

// The ear's parts beside those in masking.hpp, for the documentation and the tests.
double a_weighting_db(double hz);  // IEC 61672 A curve, 0 dB at 1 kHz
double bark(double hz);            // critical-band rate, Zwicker and Terhardt

}  // namespace vexo::encode
