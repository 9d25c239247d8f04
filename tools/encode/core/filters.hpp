// IIR filters built from second-order sections, and the model of the speaker's playback path
// that both the encoder's error weighting and the preview use.
#pragma once

#include <array>
#include <span>
#include <vector>

namespace vexo::encode {

// Normalised so that a0 = 1; a first-order section has b2 = a2 = 0.
struct Biquad {
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

enum class Pass { Low, High };

// Third-order Butterworth as one first-order and one second-order section (bilinear transform
// with the corner pre-warped, so it lands where asked even near the Nyquist frequency).
std::vector<Biquad> butterworth3(Pass pass, double corner_hz, double rate_hz);
// Second-order Butterworth, one section.
Biquad butterworth2(Pass pass, double corner_hz, double rate_hz);
// Second-order section of any Q: above 0.71 it peaks near the corner, as a resonance does.
Biquad second_order(Pass pass, double corner_hz, double q, double rate_hz);
// First-order section, -3 dB at the corner.
Biquad first_order(Pass pass, double corner_hz, double rate_hz);
// A bell: gain_db at the centre, none far from it (the audio cookbook's peaking section).
Biquad peaking(double centre_hz, double gain_db, double q, double rate_hz);

// Gain in dB of the sections in a row at hz.
double response_db(const std::vector<Biquad>& sections, double hz, double rate_hz);
// Their power gain at hz, from exact arithmetic and lib/math's portable functions only (the same
// in every build).
double power_response(const std::vector<Biquad>& sections, double hz, double rate_hz);

// What the listener hears of a speaker line driven at rate_hz: a small cone that passes little
// below about 120 Hz and a path that rolls off above about 4.3 kHz.
constexpr double PLAYBACK_HIGHPASS_HZ = 120.0;
constexpr double PLAYBACK_LOWPASS_HZ = 4300.0;
std::vector<Biquad> playback_model(double rate_hz);

// Sections run one after another, each in transposed direct form II.
class FilterChain {
 public:
  explicit FilterChain(std::vector<Biquad> sections);

  double process(double x);
  void reset();
  std::vector<float> apply(std::span<const float> input);

 private:
  std::vector<Biquad> sections_;
  std::vector<std::array<double, 2>> state_;
};

}  // namespace vexo::encode
