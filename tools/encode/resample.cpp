#include "resample.hpp"

#include <samplerate.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "parallel.hpp"

namespace vexo::encode {
namespace {

// Output samples each piece keeps; fixed, so the result does not depend on the core count.
constexpr double PIECE_SECONDS = 8.0;
// Input samples converted before and after the part a piece keeps: more than the longest
// converter's reach, so the kept part sees the same input as a one-pass conversion.
constexpr std::int64_t MARGIN_INPUT = 4096;
// How far back from the wanted start a piece may begin, to find a start on the output grid.
constexpr std::int64_t START_SEARCH = 200'000;

// One libsamplerate pass over input[first, last); returns its output.
std::vector<float> convert(const std::vector<float>& input, std::int64_t first, std::int64_t last, double ratio,
                           int converter) {
  const auto count = static_cast<std::size_t>(last - first);
  std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(count) * ratio)) + 16);
  SRC_DATA data{};
  data.data_in = input.data() + first;
  data.input_frames = static_cast<long>(count);
  data.data_out = out.data();
  data.output_frames = static_cast<long>(out.size());
  data.src_ratio = ratio;
  if (const int error = src_simple(&data, converter, 1); error != 0) {
    throw std::runtime_error(std::string("resampling failed: ") + src_strerror(error));
  }
  out.resize(static_cast<std::size_t>(data.output_frames_gen));
  return out;
}

}  // namespace

std::vector<float> resample(const std::vector<float>& samples, ExactRate from, ExactRate to, ResampleQuality quality) {
  // Input index i lies at output position i * up / down.
  const std::int64_t up = to.numerator * from.denominator;
  const std::int64_t down = to.denominator * from.numerator;
  const double ratio = static_cast<double>(up) / static_cast<double>(down);
  const int converter = quality == ResampleQuality::Best ? SRC_SINC_BEST_QUALITY : SRC_SINC_MEDIUM_QUALITY;
  const auto in_size = static_cast<std::int64_t>(samples.size());
  const std::int64_t out_size = in_size * up / down;

  const auto piece = static_cast<std::int64_t>(PIECE_SECONDS * to.hz());
  const std::int64_t pieces = std::max<std::int64_t>(1, (out_size + piece - 1) / piece);
  std::vector<float> out(static_cast<std::size_t>(out_size));

  parallel_for(static_cast<std::size_t>(pieces), [&](std::size_t k) {
    const std::int64_t keep_first = static_cast<std::int64_t>(k) * piece;
    const std::int64_t keep_last = std::min(out_size, keep_first + piece);
    // Start at the input index, near MARGIN_INPUT ahead of the kept part, whose output position
    // is closest to a whole number.
    std::int64_t start = 0;
    if (keep_first > 0) {
      const std::int64_t wanted = std::max<std::int64_t>(0, keep_first * down / up - MARGIN_INPUT);
      std::int64_t best_distance = down;
      for (std::int64_t i = wanted; i >= std::max<std::int64_t>(0, wanted - START_SEARCH) && best_distance > 0; --i) {
        const std::int64_t rest = (i * up) % down;
        const std::int64_t distance = std::min(rest, down - rest);
        if (distance < best_distance) {
          best_distance = distance;
          start = i;
        }
      }
    }
    const std::int64_t start_position = (start * up + down / 2) / down;
    const std::int64_t end = std::min(in_size, keep_last * down / up + MARGIN_INPUT);
    const std::vector<float> part = convert(samples, start, end, ratio, converter);
    for (std::int64_t g = keep_first; g < keep_last; ++g) {
      const std::int64_t m = g - start_position;
      out[static_cast<std::size_t>(g)] =
          m < static_cast<std::int64_t>(part.size()) ? part[static_cast<std::size_t>(m)] : 0.0f;
    }
  });
  return out;
}

}  // namespace vexo::encode
