// The encoder's pipeline in memory: conditioning, conversion to the tick rate, the one-bit decision and the blocks.
#include "encode/core/encoder.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "encode/core/filters.hpp"
#include "encode/core/polyphase.hpp"
#include "encode/core/speaker_model.hpp"

namespace vexo::encode {
namespace {

// The share of an encoding's time spent on resampling, the rest on choosing the bits.
constexpr double RESAMPLING_SHARE = 0.05;

}  // namespace

std::string unsupported_rate(int rate_hz) {
  if (rate_hz >= MIN_INPUT_RATE_HZ && rate_hz <= MAX_INPUT_RATE_HZ) return {};
  return "its sample rate, " + std::to_string(rate_hz) + " Hz, is not supported (" + std::to_string(MIN_INPUT_RATE_HZ) +
         " to " + std::to_string(MAX_INPUT_RATE_HZ) + " Hz)";
}

std::vector<float> to_tick_rate(const MonoSound& sound, double start_seconds) {
  // The start counts from the file's first frame; a reader may have skipped some of them already.
  const auto start = static_cast<std::size_t>(std::max(0.0, start_seconds) * sound.rate_hz);
  const std::size_t skip = start > sound.skipped_frames ? start - sound.skipped_frames : 0;
  if (skip >= sound.samples.size()) return {};
  const std::vector<float> rest(sound.samples.begin() + static_cast<std::ptrdiff_t>(skip), sound.samples.end());
  return convert_rate(rest, {static_cast<std::int64_t>(sound.rate_hz)}, TICK_RATE);
}

BitStream encode_samples(const std::vector<float>& tick_rate_source, const EncodeOptions& options) {
  const Target target = condition(tick_rate_source, options.conditioning);
  return quantize(options.method, target.wave, target.hold, options.trellis, tick_rate_source);
}

EncodedRecording encode_recording(const MonoSound& sound, const EncodeOptions& options, const Progress& progress) {
  EncodedRecording result;
  std::vector<float> source;
  {
    const JobWatch watch(progress, 0.0, RESAMPLING_SHARE);
    source = to_tick_rate(sound, options.start_seconds);
  }
  result.source_seconds = static_cast<double>(source.size()) / TICK_RATE_HZ;
  ArrangedSound arranged = arrange(std::move(source), options.arrangement, options.start_seconds);
  result.fit = arranged.fit;
  result.timeline = std::move(arranged.timeline);
  const JobWatch watch(progress, RESAMPLING_SHARE, 1.0);
  result.blocks = pack_blocks(encode_samples(arranged.stored, options));
  return result;
}

}  // namespace vexo::encode
