// Printing a half of the corpus: a table of clips, then the spread of the margins.
#include "material/corpus_report.hpp"

#include <algorithm>
#include <cstdio>

namespace vexo::encode {
namespace {

// The margin of a method over the threshold: how much less noise it leaves, in dB.
double margin(const ClipNoise& clip, std::size_t method, std::size_t threshold, std::size_t speaker) {
  // NMR is better when lower, so the threshold's value comes first: -10 dB for the threshold and
  // -12.5 dB for the method give a margin of +2.5 dB.
  return clip.by_method[threshold][speaker] - clip.by_method[method][speaker];
}

// Takes its own copy to sort, because margin_spread still needs the caller's values in clip order.
// The list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  // An even count averages the middle pair: 1, 2, 4, 9 gives 0.5 * (2 + 4) = 3.
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

// Needs at least one clip, since both the median and the dereferenced minimum require a value.
MarginSpread margin_spread(const CorpusMethods& methods, std::size_t method, const std::vector<ClipNoise>& clips) {
  MarginSpread s;
  for (std::size_t speaker = 0; speaker < SPEAKERS.size(); ++speaker) {
    std::vector<double> margins;
    for (const ClipNoise& clip : clips) margins.push_back(margin(clip, method, methods.threshold, speaker));
    s.median[speaker] = median(margins);
    const auto worst = std::min_element(margins.begin(), margins.end());
    s.worst[speaker] = *worst;
    // One margin was pushed per clip, in order, so the offset is also the clip's index. On a tie
    // min_element keeps the earliest clip.
    s.worst_clip[speaker] = std::size_t(worst - margins.begin());
  }
  return s;
}

void print_corpus_report(const std::string& half, const CorpusMethods& methods, const std::vector<ClipNoise>& clips) {
  // Also keeps empty input away from margin_spread below.
  if (clips.empty()) return;
  std::printf(
      "\ncorpus, %s half, %zu clips: NMR in dB of the default / threshold / sigma-delta, and the default's "
      "margin over the threshold (higher is better)\n%-16s",
      half.c_str(), clips.size(), "clip");
  // Width 27 spans the four %6.2f columns and three spaces of each row below. The temporary string
  // lives until printf returns.
  for (const SpeakerInfo& s : SPEAKERS) std::printf(" | %-27s", std::string(s.name).c_str());
  std::printf("\n");
  for (const ClipNoise& clip : clips) {
    std::printf("%-16s", clip.name.c_str());
    for (std::size_t s = 0; s < SPEAKERS.size(); ++s) {
      std::printf(" | %6.2f %6.2f %6.2f %6.2f", clip.by_method[methods.ours][s], clip.by_method[methods.threshold][s],
                  clip.by_method[methods.sigma_delta][s], margin(clip, methods.ours, methods.threshold, s));
    }
    std::printf("\n");
  }

  std::printf("corpus, %s half: margin over the threshold in dB, median and worst clip, per speaker model\n%-16s",
              half.c_str(), "method");
  // Here a cell is 6 + 1 + 6 + 1 + 14 = 28 wide: median, worst margin, clip name.
  for (const SpeakerInfo& s : SPEAKERS) std::printf(" | %-28s", std::string(s.name).c_str());
  std::printf("\n");
  for (std::size_t m = 0; m < methods.names.size(); ++m) {
    // The threshold's margin over itself is zero by definition.
    if (m == methods.threshold) continue;
    const MarginSpread s = margin_spread(methods, m, clips);
    std::printf("%-16s", methods.names[m].c_str());
    for (std::size_t speaker = 0; speaker < SPEAKERS.size(); ++speaker) {
      std::printf(" | %6.2f %6.2f %-14s", s.median[speaker], s.worst[speaker],
                  clips[s.worst_clip[speaker]].name.c_str());
    }
    std::printf("\n");
  }
  const MarginSpread ours = margin_spread(methods, methods.ours, clips);
  // The lowest median and the lowest single margin are sought separately, so they may name
  // different speakers.
  const auto worst_median = std::size_t(std::min_element(ours.median.begin(), ours.median.end()) - ours.median.begin());
  const auto worst = std::size_t(std::min_element(ours.worst.begin(), ours.worst.end()) - ours.worst.begin());
  // The medians are written out by index, so this format is tied to three speaker models.
  std::printf(
      "corpus, %s half, the default: median margin %.2f / %.2f / %.2f dB, worst speaker %s (median %.2f dB), "
      "worst clip %s under %s (%.2f dB)\n",
      half.c_str(), ours.median[0], ours.median[1], ours.median[2], std::string(SPEAKERS[worst_median].name).c_str(),
      ours.median[worst_median], clips[ours.worst_clip[worst]].name.c_str(), std::string(SPEAKERS[worst].name).c_str(),
      ours.worst[worst]);
}

}  // namespace vexo::encode
