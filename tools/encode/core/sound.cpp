// Making a mono full-scale sound from interleaved samples, refusing what is not sound.
#include "encode/core/sound.hpp"

#include <array>
#include <cmath>
#include <cstdio>

#include "error/user_error.hpp"

namespace vexo::encode {

// The frame must not be empty, or this divides zero by zero. A NaN or infinite sample carries into
// the mean, so mix_planar can test one value per frame.
float mean_of(std::span<const float> frame) {
  float sum = 0;
  for (float v : frame) sum += v;
  return sum / static_cast<float>(frame.size());
}

// Returns an empty string when the length is known and the claim does not exceed what is held.
// Otherwise the text comes back as a warning, or is thrown when too little sound is held to use.
std::string truncation_warning(const MonoSound& sound) {
  if (sound.claimed_seconds <= sound.held_seconds() && !sound.length_unknown) return {};
  char text[160];
  const bool too_little = sound.held_seconds() < MIN_TRUNCATED_SECONDS;
  if (sound.length_unknown) {
    std::snprintf(text, sizeof text,
                  "its length is unknown (its end may be damaged); %s%.1f s of sound could be read%s",
                  too_little ? "only " : "", sound.held_seconds(), too_little ? "" : " (used as far as it goes)");
  } else {
    std::snprintf(text, sizeof text, "truncated: its header promises %.1f s of sound, the file holds %s%.1f s%s",
                  sound.claimed_seconds, too_little ? "only " : "", sound.held_seconds(),
                  too_little ? "" : " (used as far as it goes)");
  }
  if (too_little) throw UserError(text);
  return text;
}

// A sound exactly at the limit passes. A NaN duration fails the comparison and is refused.
void refuse_longer_than(const char* kind, double seconds, double max_seconds) {
  if (seconds <= max_seconds) return;
  char text[96];
  std::snprintf(text, sizeof text, "the %s lasts %.1f s, more than the %.0f s taken here", kind, seconds, max_seconds);
  throw UserError(text);
}

// Each channel's samples lie in one run, channel c starting at c * frames. With 2 channels and 6
// values, frames is 3 and output sample 1 is the mean of planar[1] and planar[4].
MonoSound mix_planar(std::span<const float> planar, int channels, int rate_hz) {
  // This must come before the division by channels, and it keeps the channel loop inside the
  // fixed-size frame array.
  if (channels < 1 || channels > MAX_CHANNELS || rate_hz < 1)
    throw UserError("the sound's channels or rate are not valid");
  const std::size_t frames = planar.size() / static_cast<std::size_t>(channels);
  MonoSound sound;
  sound.rate_hz = rate_hz;
  sound.samples.reserve(frames);
  std::array<float, MAX_CHANNELS> frame{};
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c)
      frame[static_cast<std::size_t>(c)] = planar[static_cast<std::size_t>(c) * frames + i];
    const float mono = mean_of({frame.data(), static_cast<std::size_t>(channels)});
    if (!std::isfinite(mono)) throw UserError("the sound holds samples that are not finite numbers (corrupt)");
    sound.samples.push_back(mono);
  }
  // Also reached when there are fewer values than channels, since frames then rounds down to zero.
  if (sound.samples.empty()) throw UserError("the file holds no sound");
  return sound;
}

}  // namespace vexo::encode
