// The loudspeaker models and the one-bit stream played through them as a square wave.
#include "encode/core/speaker_model.hpp"

namespace vexo::encode {
namespace {

// The small cone (see docs/listener-model.md for where each figure comes from): a driver of
// about 57 mm whose cone resonates near 400 Hz, in an open case whose back wave cancels the
// front below that, a bright bump where the steel case rings, and the voice coil and cone
// mass rolling the top off.
constexpr double CONE_RESONANCE_HZ = 400.0;
constexpr double CONE_RESONANCE_Q = 1.2;
constexpr double CASE_LEAK_HZ = 150.0;
constexpr double CASE_RING_HZ = 2500.0;
constexpr double CASE_RING_DB = 5.0;
constexpr double CASE_RING_Q = 1.4;
constexpr double CONE_MASS_HZ = 7000.0;
constexpr double CONE_MASS_Q = 0.8;

}  // namespace

std::vector<Biquad> speaker_filter(Speaker speaker, double rate_hz) {
  switch (speaker) {
    case Speaker::Emulator: return playback_model(rate_hz);
    case Speaker::SmallCone:
      return {second_order(Pass::High, CONE_RESONANCE_HZ, CONE_RESONANCE_Q, rate_hz),
              first_order(Pass::High, CASE_LEAK_HZ, rate_hz), peaking(CASE_RING_HZ, CASE_RING_DB, CASE_RING_Q, rate_hz),
              second_order(Pass::Low, CONE_MASS_HZ, CONE_MASS_Q, rate_hz)};
    case Speaker::Bare: return {};
  }
  return {};
}

std::vector<Biquad> cone_travel(double rate_hz) {
  return {second_order(Pass::Low, CONE_RESONANCE_HZ, CONE_RESONANCE_Q, rate_hz)};
}

std::vector<float> hold_to_render_rate(std::span<const float> tick_rate) {
  std::vector<float> held(tick_rate.size() * RENDER_FACTOR);
  for (std::size_t i = 0; i < held.size(); ++i) held[i] = tick_rate[i / RENDER_FACTOR];
  return held;
}

std::vector<float> play_through(Speaker speaker, const BitStream& bits) {
  std::vector<float> line(bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) line[i] = bits[i] ? 1.0f : -1.0f;
  return FilterChain(speaker_filter(speaker, RENDER_RATE_HZ)).apply(hold_to_render_rate(line));
}

}  // namespace vexo::encode
