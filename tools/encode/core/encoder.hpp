// The whole conversion in memory: sound samples in, the five blocks and a preview out.
#pragma once

#include <string>
#include <vector>

#include "encode/arrange/arrangement.hpp"
#include "encode/core/conditioning.hpp"
#include "encode/core/parallel.hpp"
#include "encode/core/quantize.hpp"
#include "encode/core/recording_layout.hpp"
#include "encode/core/sound.hpp"

namespace vexo::encode {

struct EncodeOptions {
  Method method = Method::Trellis;
  ConditionSettings conditioning;
  TrellisSettings trellis;
  double start_seconds = 0;  // skipped from the start of the input
  Arrangement arrangement = Arrangement::Loop;
};

// Sample rates the encoder takes: below the lower one nothing the speaker plays is left, above
// the upper one no sound file is made.
constexpr int MIN_INPUT_RATE_HZ = 4000;
constexpr int MAX_INPUT_RATE_HZ = 384'000;

// Why a sound at this rate cannot be encoded ("its sample rate, ... is not supported (...)"), or
// nothing when it can.
std::string unsupported_rate(int rate_hz);

// The source at the tick rate, before any conditioning.
std::vector<float> to_tick_rate(const MonoSound& sound, double start_seconds);

// The source, conditioned and turned into bits at the tick rate, with its length left as it is.
BitStream encode_samples(const std::vector<float>& tick_rate_source, const EncodeOptions& options);

struct EncodedRecording {
  std::array<Block, BLOCK_COUNT> blocks;
  double source_seconds = 0;  // of input used, after the skipped start
  LengthFit fit;              // what the straight arrangement padded or cut
  Timeline timeline;          // what is heard, in play order
};

// Arranges the source over the play list and encodes it, telling `progress` how far it got.
EncodedRecording encode_recording(const MonoSound& sound, const EncodeOptions& options, const Progress& progress = {});

}  // namespace vexo::encode
