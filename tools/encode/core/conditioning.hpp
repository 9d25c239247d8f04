// Shaping the source before the one-bit decision: a one-bit stream always has the same power,
// so the source is band-limited, compressed and driven to a fixed level, and true silence is
// marked so that the speaker can rest there instead of hissing.
#pragma once

#include <cstdint>
#include <vector>

namespace vexo::encode {

struct ConditionSettings {
  double gain_db = 0;            // added after the source is normalised to full scale
  double compression_ratio = 3;  // 1 leaves the dynamics alone
  double drive_rms = 1.0;        // RMS of the sounding parts of the target, before limiting
};

constexpr std::uint8_t REST = 1;
constexpr std::uint8_t GLIDE = 2;

struct Target {
  std::vector<float> wave;  // +1 = line driven, -1 = released
  // REST where the line rests (released) for silence, GLIDE where the wave glides to or from
  // that rest, 0 elsewhere.
  std::vector<std::uint8_t> hold;
};

// samples: the source at the tick rate, full scale +/-1.
Target condition(const std::vector<float>& samples, const ConditionSettings& settings);

struct LengthFit {
  std::size_t padded = 0;  // samples of silence added at the end
  std::size_t cut = 0;     // samples dropped from the end
};

// Makes samples exactly `length` long: pads with silence, or cuts and fades the last second
// out so the sound does not stop on a click.
LengthFit fit_to_length(std::vector<float>& samples, std::size_t length, double rate_hz);

}  // namespace vexo::encode
