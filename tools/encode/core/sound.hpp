// A sound as the encoder takes it: one channel of samples, full scale +/-1, at its own rate.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace vexo::encode {

// More channels than any sound file in use has; more means a damaged header.
constexpr int MAX_CHANNELS = 256;

struct MonoSound {
  std::vector<float> samples;
  int rate_hz = 0;
  double unread_seconds = 0;  // of the file after the part read (a file reader may stop early)
  // What the file's header promises, when the file holds less: it is truncated. 0 otherwise.
  double claimed_seconds = 0;
  // The file does not say how long it is (a stream whose end is damaged): what was read is all
  // that can be told of it.
  bool length_unknown = false;
  std::string warning;  // about the file, for the user, or empty

  std::size_t skipped_frames = 0;  // of the file before samples[0] (a reader may skip its start)

  double seconds() const { return rate_hz > 0 ? static_cast<double>(samples.size()) / rate_hz : 0.0; }
  // Where the samples end in the file, and what the file holds.
  double end_seconds() const {
    return rate_hz > 0 ? static_cast<double>(skipped_frames + samples.size()) / rate_hz : 0.0;
  }
  double held_seconds() const { return end_seconds() + unread_seconds; }
};

// Less than this of a truncated file is a broken file, not a song: it is refused.
constexpr double MIN_TRUNCATED_SECONDS = 1.0;

// Empty for a file that holds what its header promises. For a truncated one, or one of unknown
// length, a warning saying so and how much sound it holds, which is then used; throws UserError
// when it holds less than MIN_TRUNCATED_SECONDS.
std::string truncation_warning(const MonoSound& sound);

// Throws UserError when a sound file of `kind` ("WAV", "FLAC") lasts more than max_seconds,
// before any memory is taken for its samples.
void refuse_longer_than(const char* kind, double seconds, double max_seconds);

// One frame's channels mixed to one sample: their mean, summed in channel order as the file
// readers do. Not finite when the frame holds a sample that is not a number.
float mean_of(std::span<const float> frame);

// Channels given one after the other (as a browser decodes them), mixed to one. Throws
// UserError when a sample is not a number or there is no sound.
MonoSound mix_planar(std::span<const float> planar, int channels, int rate_hz);

}  // namespace vexo::encode
