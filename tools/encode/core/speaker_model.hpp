// Models of the loudspeaker a one-bit stream is played through, and the stream played as the
// square wave it is: each bit held for a whole tick, drawn at a rate high enough to carry the
// images above the tick rate's Nyquist frequency.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <vector>

#include "encode/core/filters.hpp"
#include "encode/core/recording_layout.hpp"

namespace vexo::encode {

enum class Speaker {
  Emulator,   // an emulator's model of the part: high-pass 120 Hz, low-pass 4.3 kHz, 3rd order each
  SmallCone,  // a small cone in a steel case: resonance, case colour and mass roll-off
  Bare,       // no filter: the line as it is, as an emulator without a speaker filter plays it
};

struct SpeakerInfo {
  Speaker speaker;
  std::string_view name;
};

constexpr std::array<SpeakerInfo, 3> SPEAKERS = {
    {{Speaker::Emulator, "emulator"}, {Speaker::SmallCone, "small-cone"}, {Speaker::Bare, "bare"}}};

// Samples drawn per tick: the square wave is exact at this rate, and its images reach 24.9 kHz,
// past what anyone hears.
constexpr std::size_t RENDER_FACTOR = 4;
constexpr ExactRate RENDER_RATE{TICK_RATE.numerator * std::int64_t(RENDER_FACTOR), TICK_RATE.denominator};
constexpr double RENDER_RATE_HZ = RENDER_RATE.hz();

// The small cone's travel at rate_hz, from the line's drive: its resonance as a low-pass.
std::vector<Biquad> cone_travel(double rate_hz);

// The speaker's filter at rate_hz; empty for the bare line.
std::vector<Biquad> speaker_filter(Speaker speaker, double rate_hz);

// Each tick-rate sample held for RENDER_FACTOR samples.
std::vector<float> hold_to_render_rate(std::span<const float> tick_rate);

// The stream as the speaker plays it, at RENDER_RATE_HZ: +/-1 square wave through the filter.
std::vector<float> play_through(Speaker speaker, const BitStream& bits);

}  // namespace vexo::encode
