// bench-encode's report on a half of the corpus: each clip's noise-to-mask ratio under each
// speaker model for the default, the threshold and sigma-delta, and how every method's margin
// over the threshold is spread over the half's clips.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "encode/core/speaker_model.hpp"

namespace vexo::encode {

using SpeakerNoise = std::array<double, SPEAKERS.size()>;  // NMR in dB, one per speaker model

struct ClipNoise {
  std::string name;
  std::vector<SpeakerNoise> by_method;  // in the order of the report's methods
};

struct CorpusMethods {
  std::vector<std::string> names;
  std::size_t ours;  // the default
  std::size_t sigma_delta;
  std::size_t threshold;
};

// How a method's margin over the threshold spreads over the clips, per speaker model.
struct MarginSpread {
  SpeakerNoise median{};
  SpeakerNoise worst{};
  std::array<std::size_t, SPEAKERS.size()> worst_clip{};  // index into the clips
};
MarginSpread margin_spread(const CorpusMethods& methods, std::size_t method, const std::vector<ClipNoise>& clips);

void print_corpus_report(const std::string& half, const CorpusMethods& methods, const std::vector<ClipNoise>& clips);

}  // namespace vexo::encode
