// The one-bit decision: trellis search, sigma-delta and threshold.
#include "quantize.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

#include "filters.hpp"
#include "masking.hpp"
#include "parallel.hpp"
#include "portable_math.hpp"

namespace vexo::encode {
namespace {

// Above this the playback model hears almost nothing, but a real speaker still sounds it.
constexpr double WHISTLE_CORNER_HZ = 5000.0;

bool held(std::span<const std::uint8_t> hold, std::size_t i) { return !hold.empty() && hold[i] == 1; }
bool gliding(std::span<const std::uint8_t> hold, std::size_t i) { return !hold.empty() && hold[i] == 2; }

BitStream threshold(std::span<const float> target, std::span<const std::uint8_t> hold) {
  BitStream bits(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) bits[i] = !held(hold, i) && target[i] > 0.0f;
  return bits;
}

BitStream sigma_delta(std::span<const float> target, std::span<const std::uint8_t> hold) {
  BitStream bits(target.size());
  double integrator = 0;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (held(hold, i)) {
      integrator = 0;
      continue;
    }
    const bool bit = integrator + target[i] > 0.0;
    integrator += target[i] - (bit ? 1.0 : -1.0);
    bits[i] = bit;
  }
  return bits;
}

// The error weighting: the error through the masking curve's filter (which changes from sample
// to sample) and through a few fixed filter chains beside it, the cost of a sample being the
// weighted sum of their squared outputs. All are linear, so from the state z and this sample's
// error e each gives y = zero_input(z) + impulse * e, and the cost is the quadratic
// base + slope * e + curve * e^2. The state holds the masking filter's past errors first.
constexpr std::size_t TAPS = MASK_ORDER;  // past errors the masking filter reaches
constexpr std::size_t MAX_STATE = TAPS + 14;
using Taps = std::array<double, TAPS + 1>;  // the error's own weight first

struct WeightedChain {
  std::vector<Biquad> sections;
  double weight;
};

class ErrorWeighting {
 public:
  explicit ErrorWeighting(std::vector<WeightedChain> chains) : chains_(std::move(chains)) {
    std::array<double, MAX_STATE> rest{};
    std::array<double, MAX_STATE> unit_error_state{};
    state_size_ = TAPS;
    for (std::size_t c = 0; c < chains_.size(); ++c) {
      offsets_.push_back(state_size_);
      state_size_ += 2 * chains_[c].sections.size();
    }
    if (state_size_ > MAX_STATE) throw std::logic_error("error weighting has too many sections");
    // The chains' response to a unit error from rest.
    for (std::size_t c = 0; c < chains_.size(); ++c) {
      const double y = step(c, rest.data(), unit_error_state.data(), 1.0);
      impulse_.push_back(y);
      chain_curve_ += chains_[c].weight * y * y;
    }
    unit_error_state[0] = 1.0;  // the error enters the masking filter's history
    impulse_state_ = unit_error_state;
    // With the slow chain (the first) alone, for the glides to and from rest.
    glide_impulse_state_ = unit_error_state;
    for (std::size_t k = offsets_[0] + 2 * chains_[0].sections.size(); k < state_size_; ++k)
      glide_impulse_state_[k] = 0;
    glide_curve_ = chains_[0].weight * impulse_[0] * impulse_[0];
  }

  std::size_t state_size() const { return state_size_; }
  // While the target glides to or from rest, only the slow chain (the first) takes the error
  // in: the line's mean must follow the glide, in pulses ever sparser, and the other chains,
  // which count those pulses as noise, would rather it fell behind and paid the drift back in
  // one burst of pulses, a click, or dropped to rest at once, a thump.
  double curve(const Taps& taps, bool glide) const { return glide ? glide_curve_ : chain_curve_ + taps[0] * taps[0]; }
  const std::array<double, MAX_STATE>& impulse_state(bool glide) const {
    return glide ? glide_impulse_state_ : impulse_state_;
  }

  // One step from state z with zero error through the masking filter `taps`: writes the next
  // state, returns base and slope.
  std::pair<double, double> zero_input(const double* z, double* next, const Taps& taps, bool glide) const {
    double y = 0;
    for (std::size_t k = 0; k < TAPS; ++k) y += taps[k + 1] * z[k];
    next[0] = 0;
    for (std::size_t k = 1; k < TAPS; ++k) next[k] = z[k - 1];
    double base = y * y, slope = glide ? 0.0 : 2.0 * y * taps[0];
    for (std::size_t c = 0; c < chains_.size(); ++c) {
      const double yc = step(c, z, next, 0.0);
      base += chains_[c].weight * yc * yc;
      if (!glide || c == 0) slope += 2.0 * chains_[c].weight * yc * impulse_[c];
    }
    return {base, slope};
  }

 private:
  double step(std::size_t c, const double* z, double* next, double x) const {
    const std::size_t o = offsets_[c];
    const std::vector<Biquad>& sections = chains_[c].sections;
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const Biquad& s = sections[i];
      const double y = s.b0 * x + z[o + 2 * i];
      next[o + 2 * i] = s.b1 * x - s.a1 * y + z[o + 2 * i + 1];
      next[o + 2 * i + 1] = s.b2 * x - s.a2 * y;
      x = y;
    }
    return x;
  }

  std::vector<WeightedChain> chains_;
  std::vector<std::size_t> offsets_;
  std::vector<double> impulse_;
  std::array<double, MAX_STATE> impulse_state_{};
  std::array<double, MAX_STATE> glide_impulse_state_{};
  std::size_t state_size_ = 0;
  double chain_curve_ = 0;
  double glide_curve_ = 0;
};

ErrorWeighting error_weighting(const TrellisSettings& settings) {
  // What the listener hears, with high frequencies emphasised by the tilt.
  std::vector<Biquad> heard = playback_model(TICK_RATE_HZ);
  const double tilt_gain = 1.0 / (1.0 - settings.noise_tilt);
  heard.push_back(Biquad{tilt_gain, -settings.noise_tilt * tilt_gain, 0, 0, 0});
  // The slow error, below about 20 Hz: one pole.
  const double slow_pole = math::exponential(-2.0 * std::numbers::pi * 20.0 / TICK_RATE_HZ);
  const Biquad slow{1.0 - slow_pole, 0, 0, -slow_pole, 0};
  // The whistle band near the Nyquist frequency.
  const Biquad whistle = butterworth2(Pass::High, WHISTLE_CORNER_HZ, TICK_RATE_HZ);
  return ErrorWeighting({{{slow}, settings.dc_weight}, {std::move(heard), 1.0}, {{whistle}, settings.whistle_weight}});
}

// Each frame's masking filter; none at all (every tap 0) when the masking is not used.
std::vector<Taps> weighting_taps(std::span<const float> target, const TrellisSettings& settings) {
  if (settings.mask_depth <= 0) return std::vector<Taps>(target.size() / MASK_HOP + 2, Taps{});
  const std::vector<MaskFilter> filters = masking_filters(target, settings.mask_depth);
  std::vector<Taps> taps(filters.size());
  for (std::size_t f = 0; f < filters.size(); ++f) {
    taps[f].fill(0.0);
    taps[f][0] = 1.0;
    std::copy(filters[f].begin(), filters[f].end(), taps[f].begin() + 1);
  }
  return taps;
}

// The masking filter at sample n, moving smoothly from one frame's to the next.
Taps taps_at(const std::vector<Taps>& frames, std::size_t n) {
  const Taps& from = frames[n / MASK_HOP];
  const Taps& to = frames[n / MASK_HOP + 1];
  const double share = double(n % MASK_HOP) / double(MASK_HOP);
  Taps t;
  for (std::size_t k = 0; k < t.size(); ++k) t[k] = from[k] + share * (to[k] - from[k]);
  return t;
}

struct Path {
  double cost = 0;
  std::uint64_t history = 0;  // newest decision in bit 0
  std::array<double, MAX_STATE> state{};
};

struct Candidate {
  double cost;
  int parent;
  bool bit;
};

BitStream search(std::span<const float> target, std::span<const std::uint8_t> hold, const TrellisSettings& settings) {
  const ErrorWeighting weighting = error_weighting(settings);
  const std::vector<Taps> frames = weighting_taps(target, settings);
  const std::size_t state_size = weighting.state_size();
  const auto width = static_cast<std::size_t>(std::max(1, settings.paths));
  const int depth = std::clamp(settings.depth, 1, 63);

  BitStream bits(target.size());
  std::vector<Path> paths(1), next_paths;
  std::vector<Candidate> candidates;
  std::vector<std::array<double, MAX_STATE>> zero_input_state(width);
  paths.reserve(width);
  next_paths.reserve(width);
  candidates.reserve(2 * width);

  for (std::size_t n = 0; n < target.size(); ++n) {
    const double x = target[n];
    const bool forced = held(hold, n);
    const Taps taps = taps_at(frames, n);
    const bool glide = gliding(hold, n);
    const double curve = weighting.curve(taps, glide);
    candidates.clear();
    for (std::size_t p = 0; p < paths.size(); ++p) {
      // Where the line rests, every path plays the same and the error is not heard, and the
      // weighting starts afresh after it: what a path left in the weighting's memory must not
      // count, or the search pays it back with a burst of pulses just before the rest.
      if (forced) {
        candidates.push_back({paths[p].cost, static_cast<int>(p), false});
        continue;
      }
      const auto [base, slope] = weighting.zero_input(paths[p].state.data(), zero_input_state[p].data(), taps, glide);
      for (const bool bit : {false, true}) {
        const double e = x - (bit ? 1.0 : -1.0);
        candidates.push_back({paths[p].cost + base + slope * e + curve * e * e, static_cast<int>(p), bit});
      }
    }
    const auto by_cost = [](const Candidate& a, const Candidate& b) { return a.cost < b.cost; };
    if (candidates.size() > width) {
      std::nth_element(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(width), candidates.end(),
                       by_cost);
      candidates.resize(width);
    }
    const double best_cost = std::min_element(candidates.begin(), candidates.end(), by_cost)->cost;

    // The survivors are written straight into the next generation's slots.
    next_paths.resize(candidates.size());
    std::size_t best = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      const Candidate& c = candidates[i];
      const Path& parent = paths[static_cast<std::size_t>(c.parent)];
      Path& path = next_paths[i];
      // Costs are kept relative to the best path so they never grow without bound.
      path.cost = c.cost - best_cost;
      path.history = (parent.history << 1) | (c.bit ? 1u : 0u);
      if (forced) {
        path.state.fill(0.0);
      } else {
        const double e = x - (c.bit ? 1.0 : -1.0);
        const auto& z0 = zero_input_state[static_cast<std::size_t>(c.parent)];
        for (std::size_t k = 0; k < state_size; ++k) path.state[k] = z0[k] + weighting.impulse_state(glide)[k] * e;
      }
      if (path.cost == 0.0) best = i;
    }
    std::swap(paths, next_paths);

    if (n + 1 >= static_cast<std::size_t>(depth)) {
      // Decide the sample `depth` back from the best path; paths that disagree with it are no
      // longer possible histories.
      const bool decided = (paths[best].history >> (depth - 1)) & 1u;
      bits[n + 1 - static_cast<std::size_t>(depth)] = decided;
      for (Path& path : paths) {
        if ((((path.history >> (depth - 1)) & 1u) != 0) != decided) path.cost = std::numeric_limits<double>::infinity();
      }
    }
  }
  // Flush the decisions still pending on the best path.
  const auto best_path =
      std::min_element(paths.begin(), paths.end(), [](const Path& a, const Path& b) { return a.cost < b.cost; });
  const std::size_t pending = std::min(target.size(), static_cast<std::size_t>(depth - 1));
  for (std::size_t j = 0; j < pending; ++j) bits[target.size() - 1 - j] = (best_path->history >> j) & 1u;
  return bits;
}

// Samples each search piece decides; fixed, so the result does not depend on the core count.
constexpr std::size_t PIECE_SAMPLES = 1u << 17;
// Samples searched before a piece's own part so that its paths have settled on the sound;
// the weighting's memory is a few milliseconds.
constexpr std::size_t WARM_UP_SAMPLES = 4096;

// The search run in pieces on several cores. Each piece starts WARM_UP_SAMPLES early and runs
// past its end by the decision depth, so its own decisions are made as in one long search.
BitStream trellis(std::span<const float> target, std::span<const std::uint8_t> hold, const TrellisSettings& settings) {
  const std::size_t n = target.size();
  const std::size_t pieces = std::max<std::size_t>(1, (n + PIECE_SAMPLES - 1) / PIECE_SAMPLES);
  const auto overrun = static_cast<std::size_t>(std::max(settings.depth, 0));
  std::vector<BitStream> decided(pieces);
  parallel_for(pieces, [&](std::size_t k) {
    const std::size_t first = k * PIECE_SAMPLES;
    const std::size_t from = first > WARM_UP_SAMPLES ? first - WARM_UP_SAMPLES : 0;
    const std::size_t to = std::min(n, first + PIECE_SAMPLES + overrun);
    const auto part = [&](auto whole) { return whole.empty() ? whole : whole.subspan(from, to - from); };
    BitStream bits = search(part(target), part(hold), settings);
    bits.erase(bits.begin(), bits.begin() + static_cast<std::ptrdiff_t>(first - from));
    bits.resize(std::min(PIECE_SAMPLES, n - first));
    decided[k] = std::move(bits);
  });
  BitStream bits;
  bits.reserve(n);
  for (const BitStream& piece : decided) bits.insert(bits.end(), piece.begin(), piece.end());
  return bits;
}

}  // namespace

BitStream quantize(Method method, std::span<const float> target, std::span<const std::uint8_t> hold,
                   const TrellisSettings& settings) {
  switch (method) {
    case Method::Threshold: return threshold(target, hold);
    case Method::SigmaDelta: return sigma_delta(target, hold);
    case Method::Trellis: return trellis(target, hold, settings);
  }
  return {};
}

}  // namespace vexo::encode
