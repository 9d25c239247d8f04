// The one-bit decision: trellis search, sigma-delta and threshold.
#include "encode/core/quantize.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <utility>
#include <vector>

#include "encode/core/filters.hpp"
#include "encode/core/masking.hpp"
#include "encode/core/parallel.hpp"
#include "encode/core/speaker_model.hpp"
#include "math/portable_math.hpp"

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
// base + slope * e + curve * e^2. The state holds the chains' memories, then, when the masking
// filter is used, its past errors, newest first.
constexpr std::size_t TAPS = MASK_ORDER;  // past errors the masking filter reaches
// How much the masking filter counts while the target glides to or from rest, against the slow
// error's full weight: enough to move the glide's pulses from where the ear is keenest in
// silence (the threshold in quiet is lowest at 2-5 kHz), little enough that the line's mean
// still follows the glide in ever sparser pulses (from 0.3 up they gather into a burst again).
constexpr double GLIDE_MASK_SHARE = 0.2;
constexpr std::size_t MAX_STATE = TAPS + 14;
// A small cost for each driven tick, so that where the sound is too faint to play and the line
// is held still, it is held at the resting level: held driven through a quiet tail, the line
// must be carried the full swing down when the glide to rest comes, in pulses that play
// against silence (on the held-out music, four such frames made up three quarters of its
// noise). 0.1 is small against a sounding tick's cost; on the tuning clips 0.05 gained the music
// 2 dB of noise-to-mask ratio where 0.1 gained 11, and 0.2 cost the speech more than 0.1.
constexpr double DRIVEN_COST = 0.1;
// Ticks a line must have been released before a glide to rest begins for it to stay at rest
// through the glide at no cost: long enough that the search cannot reach it by dropping the
// sound just before the glide (64, with the cost above, let the tuning mix go silent 60 ms
// before its end).
constexpr std::uint32_t REST_RUN = 256;
// Samples before a glide from which the search keeps glide_paths: a narrower search that enters
// the glide from 1024 samples before it still leaves a gap of 4 ms in the line's pulses at its
// start; from 2048 it plays the glide as the wide search does throughout.
constexpr std::size_t GLIDE_LEAD = 2048;
using Taps = std::array<double, TAPS + 1>;  // the error's own weight first

struct WeightedChain {
  std::vector<Biquad> sections;
  double weight;
};

class ErrorWeighting {
 public:
  ErrorWeighting(std::vector<WeightedChain> chains, bool masked) : chains_(std::move(chains)), masked_(masked) {
    std::array<double, MAX_STATE> rest{};
    std::array<double, MAX_STATE> unit_error_state{};
    for (std::size_t c = 0; c < chains_.size(); ++c) {
      offsets_.push_back(state_size_);
      state_size_ += 2 * chains_[c].sections.size();
    }
    history_ = state_size_;
    if (masked_) state_size_ += TAPS;
    if (state_size_ > MAX_STATE) throw std::logic_error("error weighting has too many sections");
    // The chains' response to a unit error from rest.
    for (std::size_t c = 0; c < chains_.size(); ++c) {
      const double y = step(c, rest.data(), unit_error_state.data(), 1.0);
      impulse_.push_back(y);
      chain_curve_ += chains_[c].weight * y * y;
    }
    if (masked_) unit_error_state[history_] = 1.0;  // the error enters the masking filter's history
    impulse_state_ = unit_error_state;
    // With the slow chain (the first) and a share of the masking filter, for the glides to and
    // from rest.
    glide_impulse_state_ = unit_error_state;
    for (std::size_t k = offsets_[0] + 2 * chains_[0].sections.size(); k < history_; ++k) glide_impulse_state_[k] = 0;
    if (masked_) glide_impulse_state_[history_] = GLIDE_MASK_SHARE;
    glide_curve_ = chains_[0].weight * impulse_[0] * impulse_[0];
  }

  std::size_t state_size() const { return state_size_; }
  // Where the masking filter's past errors are kept, when it is used.
  std::size_t history() const { return history_; }
  // The memory an error enters (the chains' and the newest past error); the rest of it only
  // moves along, its impulse 0.
  std::size_t driven() const { return masked_ ? history_ + 1 : history_; }
  bool masked() const { return masked_; }
  // While the target glides to or from rest, only the slow chain (the first) and a share of the
  // masking filter take the error in: the line's mean must follow the glide, in pulses ever
  // sparser, and the other chains, which count those pulses as noise, would rather it fell
  // behind and paid the drift back in one burst of pulses, a click, or dropped to rest at once,
  // a thump.
  double curve(const Taps& taps, bool glide) const {
    const double own = (glide ? GLIDE_MASK_SHARE : 1.0) * taps[0];
    return (glide ? glide_curve_ : chain_curve_) + own * own;
  }
  const std::array<double, MAX_STATE>& impulse_state(bool glide) const {
    return glide ? glide_impulse_state_ : impulse_state_;
  }

  // One step from state z with zero error through the masking filter `taps`: writes the next
  // state, returns base and slope.
  std::pair<double, double> zero_input(const double* z, double* next, const Taps& taps, bool glide) const {
    double y = 0;
    if (masked_) {
      const double* past = z + history_;
      for (std::size_t k = 0; k < TAPS; ++k) y += taps[k + 1] * past[k];
      next[history_] = 0;
      for (std::size_t k = 1; k < TAPS; ++k) next[history_ + k] = past[k - 1];
    }
    double base = y * y, slope = 2.0 * y * (glide ? GLIDE_MASK_SHARE : 1.0) * taps[0];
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
  bool masked_;
  std::size_t state_size_ = 0;
  std::size_t history_ = 0;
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
  return ErrorWeighting({{{slow}, settings.dc_weight}, {std::move(heard), 1.0}, {{whistle}, settings.whistle_weight}},
                        settings.mask_depth > 0);
}

using State = std::array<double, MAX_STATE>;  // the weighting's memory: every filter's state

struct Path {
  double cost = 0;
  std::uint64_t history = 0;  // newest decision in bit 0
  State state{};
  bool resting = false;        // at rest since before the glide to rest it is in began
  std::uint32_t released = 0;  // ticks the line has been released without a break, up to REST_RUN
};

struct Candidate {
  double cost;
  int parent;
  bool bit;
  bool rests = false;  // the line stays at rest through a glide to rest, as in a rest
};

// The `count` cheapest of the candidates into `kept`, cheapest first, ties in the order the
// candidates came: a total order, so that every build keeps the same paths. Each candidate's
// place is the number before it that cost no more and after it that cost less, counted over a
// plain array of the costs without a branch, which is cheaper for a few dozen candidates than
// partitioning them.
void keep_cheapest(const std::vector<Candidate>& candidates, std::size_t count, std::vector<double>& costs,
                   std::vector<Candidate>& kept) {
  const std::size_t n = candidates.size();
  costs.resize(n);
  for (std::size_t i = 0; i < n; ++i) costs[i] = candidates[i].cost;
  kept.resize(std::min(count, n));
  for (std::size_t i = 0; i < n; ++i) {
    const double c = costs[i];
    std::size_t place = 0;
    for (std::size_t j = 0; j < i; ++j) place += costs[j] <= c ? 1 : 0;
    for (std::size_t j = i + 1; j < n; ++j) place += costs[j] < c ? 1 : 0;
    if (place < count) kept[place] = candidates[i];
  }
}

// What a search of a stretch chose: its bits, their cost and the weighting's memory after them.
struct Searched {
  BitStream bits;
  double cost = 0;
  State state{};
};

// How wide a search is: paths kept after each sample, and samples a decision waits.
struct Width {
  std::size_t paths;
  int depth;
};

// The search over one piece of the target, which can start anywhere in it from a given memory.
class PieceSearch {
 public:
  PieceSearch(std::span<const float> target, std::span<const std::uint8_t> hold, const TrellisSettings& settings)
      : target_(target),
        hold_(hold),
        weighting_(error_weighting(settings)),
        mask_depth_(settings.mask_depth),
        glide_paths_(static_cast<std::size_t>(std::max(1, settings.glide_paths))),
        frames_(target.size() / MASK_HOP + 2, Taps{}),
        ready_(frames_.size(), false),
        toward_rest_(glides_toward_rest(hold, target.size())),
        glide_ahead_(glide_ahead(hold, target.size())) {}

  std::size_t size() const { return target_.size(); }

  // Searches samples [first, last) from memory `start`; from `fixed_from` on, the bits stay as
  // `bits` has them (and their cost counts), so that the result joins them exactly.
  Searched search(std::size_t first, std::size_t last, const State& start, Width width, const BitStream& bits,
                  std::size_t fixed_from) const {
    const std::size_t state_size = weighting_.state_size();
    const std::size_t driven = weighting_.driven();
    const int depth = std::clamp(width.depth, 1, 63);
    const std::size_t length = last - first;

    const std::size_t most_paths = std::max(width.paths, glide_paths_);
    Searched result;
    result.bits.resize(length);
    std::vector<Path> paths(1), next_paths;
    paths[0].state = start;
    std::vector<Candidate> candidates, kept;
    std::vector<double> costs;
    std::vector<State> zero_input_state(most_paths);
    paths.reserve(most_paths);
    next_paths.reserve(most_paths);
    candidates.reserve(2 * most_paths);
    kept.reserve(most_paths);
    double spent = 0;  // the cost taken off the paths' to keep them near 0

    for (std::size_t n = first; n < last; ++n) {
      const double x = target_[n];
      const bool forced = held(hold_, n);
      const bool glide = gliding(hold_, n);
      const bool fixed = n >= fixed_from;
      // A glide to rest keeps the line's mean from stepping down; where the line had come to
      // rest before the glide began (released for REST_RUN ticks) there is no step left, and it
      // stays there at no cost: the glide's pulses would only play against silence. A line
      // that comes to rest inside the glide does not count, or the search would pay the slow
      // error back in one burst to get there. (The count is the search's own from REST_RUN
      // samples in.)
      const bool toward_rest = toward_rest_[n] != 0 && !(fixed && bits[n]);
      const bool glide_begins = toward_rest && (n == 0 || toward_rest_[n - 1] == 0);
      const Taps taps = taps_at(n);
      const double curve = weighting_.curve(taps, glide);
      candidates.clear();
      for (std::size_t p = 0; p < paths.size(); ++p) {
        // Where the line rests, every path plays the same and the error is not heard, and the
        // weighting starts afresh after it: what a path left in the weighting's memory must not
        // count, or the search pays it back with a burst of pulses just before the rest.
        if (forced) {
          candidates.push_back({paths[p].cost, static_cast<int>(p), false});
          continue;
        }
        if (toward_rest && (glide_begins ? n >= first + REST_RUN && paths[p].released >= REST_RUN : paths[p].resting)) {
          candidates.push_back({.cost = paths[p].cost, .parent = static_cast<int>(p), .bit = false, .rests = true});
          continue;
        }
        const auto [base, slope] =
            weighting_.zero_input(paths[p].state.data(), zero_input_state[p].data(), taps, glide);
        for (const bool bit : {false, true}) {
          if (fixed && bit != bits[n]) continue;
          const double e = x - (bit ? 1.0 : -1.0);
          candidates.push_back(
              {paths[p].cost + base + slope * e + curve * e * e + (bit ? DRIVEN_COST : 0.0), static_cast<int>(p), bit});
        }
      }
      keep_cheapest(candidates, glide_ahead_[n] != 0 ? most_paths : width.paths, costs, kept);
      const double best_cost = kept[0].cost;
      spent += best_cost;

      // The survivors are written straight into the next generation's slots, the best first.
      next_paths.resize(kept.size());
      for (std::size_t i = 0; i < kept.size(); ++i) {
        const Candidate& c = kept[i];
        const Path& parent = paths[static_cast<std::size_t>(c.parent)];
        Path& path = next_paths[i];
        // Costs are kept relative to the best path so they never grow without bound.
        path.cost = c.cost - best_cost;
        path.history = (parent.history << 1) | (c.bit ? 1u : 0u);
        path.resting = c.rests;
        path.released = c.bit ? 0 : std::min<std::uint32_t>(parent.released + 1, REST_RUN);
        if (forced || c.rests) {
          path.state.fill(0.0);
        } else {
          const double e = x - (c.bit ? 1.0 : -1.0);
          const auto& z0 = zero_input_state[static_cast<std::size_t>(c.parent)];
          const auto& impulse = weighting_.impulse_state(glide);
          for (std::size_t k = 0; k < driven; ++k) path.state[k] = z0[k] + impulse[k] * e;
          std::copy(z0.begin() + driven, z0.begin() + state_size, path.state.begin() + driven);
        }
      }
      std::swap(paths, next_paths);

      const std::size_t done = n + 1 - first;
      if (done >= static_cast<std::size_t>(depth)) {
        // Decide the sample `depth` back from the best path; paths that disagree with it are no
        // longer possible histories.
        const bool decided = (paths[0].history >> (depth - 1)) & 1u;
        result.bits[done - static_cast<std::size_t>(depth)] = decided;
        for (Path& path : paths) {
          if ((((path.history >> (depth - 1)) & 1u) != 0) != decided)
            path.cost = std::numeric_limits<double>::infinity();
        }
      }
    }
    // Flush the decisions still pending on the best path.
    const auto best_path = paths.begin();
    const std::size_t pending = std::min(length, static_cast<std::size_t>(depth - 1));
    for (std::size_t j = 0; j < pending; ++j) result.bits[length - 1 - j] = (best_path->history >> j) & 1u;
    result.cost = spent + best_path->cost;
    result.state = best_path->state;
    return result;
  }

  // The cost of playing `bits` over [first, last) from memory `start`, and the memory after it.
  Searched replay(std::size_t first, std::size_t last, const State& start, const BitStream& bits) const {
    return search(first, last, start, {1, 1}, bits, first);
  }

  // The memory `state` of a search of the same piece with another masking depth, as this one
  // keeps it before sample n when `bits` were played: the masking filter's past errors are the
  // errors of the bits, back to the last rest (where the whole memory starts afresh).
  State joined(const State& state, std::size_t n, const BitStream& bits) const {
    State z = state;
    if (!weighting_.masked()) return z;
    for (std::size_t k = 0; k < TAPS; ++k) z[weighting_.history() + k] = 0;
    for (std::size_t k = 0; k < TAPS && k < n && !held(hold_, n - 1 - k); ++k)
      z[weighting_.history() + k] = target_[n - 1 - k] - (bits[n - 1 - k] ? 1.0 : -1.0);
    return z;
  }

  std::span<const float> target() const { return target_; }
  std::span<const std::uint8_t> hold() const { return hold_; }

 private:
  std::span<const float> target_;
  std::span<const std::uint8_t> hold_;
  ErrorWeighting weighting_;
  double mask_depth_;
  std::size_t glide_paths_;
  // Each frame's masking filter, fitted when a search first needs it (every tap 0 when the
  // masking is not used): a second pass searches few of them.
  mutable std::vector<Taps> frames_;
  mutable std::vector<bool> ready_;
  std::vector<std::uint8_t> toward_rest_;
  std::vector<std::uint8_t> glide_ahead_;  // a glide within GLIDE_LEAD samples from here on

  static std::vector<std::uint8_t> glide_ahead(std::span<const std::uint8_t> hold, std::size_t n) {
    std::vector<std::uint8_t> ahead(n, 0);
    std::size_t next_glide = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = hold.size(); i-- > 0;) {
      if (gliding(hold, i)) next_glide = i;
      ahead[i] = next_glide - i <= GLIDE_LEAD;
    }
    return ahead;
  }

  // Which samples glide toward a rest: a glide after sound, not after a rest (the start of the
  // piece counts as one, so that a glide it cuts is taken as the other kind, as before).
  static std::vector<std::uint8_t> glides_toward_rest(std::span<const std::uint8_t> hold, std::size_t n) {
    std::vector<std::uint8_t> toward(n, 0);
    bool after_rest = true;
    for (std::size_t i = 0; i < hold.size(); ++i) {
      if (gliding(hold, i)) {
        toward[i] = !after_rest;
      } else {
        after_rest = held(hold, i);
      }
    }
    return toward;
  }

  const Taps& frame(std::size_t f) const {
    if (!ready_[f] && mask_depth_ > 0) {
      const MaskFilter filter = masking_filter(target_, mask_depth_, f);
      frames_[f][0] = 1.0;
      std::copy(filter.begin(), filter.end(), frames_[f].begin() + 1);
    }
    ready_[f] = true;
    return frames_[f];
  }

  // The masking filter at sample n, moving smoothly from one frame's to the next.
  Taps taps_at(std::size_t n) const {
    const Taps& from = frame(n / MASK_HOP);
    const Taps& to = frame(n / MASK_HOP + 1);
    const double share = double(n % MASK_HOP) / double(MASK_HOP);
    Taps t;
    for (std::size_t k = 0; k < t.size(); ++k) t[k] = from[k] + share * (to[k] - from[k]);
    return t;
  }
};

// The second pass judges and searches again stretches of this many samples (20.6 ms), each the
// middle half of one of the masking analysis's frames.
constexpr std::size_t REFINE_HOP = 2 * MASK_HOP;
// After a stretch searched again, the first pass's bits follow, and this many of them are
// searched with it, fixed, so that what the new bits leave in the weighting's memory is paid
// for there: the slowest filter's memory falls to under 1 % in that time.
constexpr std::size_t REFINE_TAIL = 256;

// The sound in the target as a listener hears it: nothing where the line rests (the target holds
// the line's resting level there, which is no sound at all).
std::vector<float> heard_sound(std::span<const float> target, std::span<const std::uint8_t> hold) {
  std::vector<float> sound(target.begin(), target.end());
  for (std::size_t i = 0; i < sound.size(); ++i) {
    if (held(hold, i)) sound[i] = 0.0f;
  }
  return sound;
}

// The stream as the line plays it, +1 or -1 a tick.
std::vector<float> line_of(const BitStream& bits) {
  std::vector<float> played(bits.size());
  for (std::size_t i = 0; i < bits.size(); ++i) played[i] = bits[i] ? 1.0f : -1.0f;
  return played;
}

// Which frames of the analysis see a sample where the line does not rest. A frame where it rests
// throughout is heard alike in every stream; counted, it would hide how the rest differs (the
// bare line hears the resting line's edges in it against nothing).
std::vector<bool> sounding_frames(const NoiseToMask& masking, std::span<const std::uint8_t> hold) {
  std::vector<bool> sounding(masking.frames(), false);
  for (std::size_t f = 0; f < sounding.size(); ++f) {
    const auto [from, to] = masking.samples_of(f);
    for (std::size_t i = from; i < to && !sounding[f]; ++i) sounding[f] = !held(hold, i);
  }
  return sounding;
}

// The frames of [own_from, own_to) whose noise the first pass left furthest above the masking
// threshold, the share `share` of them, in order; frame f is searched again as the samples
// [f * hop - hop / 2, f * hop + hop / 2).
std::vector<std::size_t> loudest_noise(const NoiseToMask& masking, std::span<const float> played,
                                       const std::vector<bool>& sounding, std::size_t own_from, std::size_t own_to,
                                       double share) {
  std::vector<double> ratio(masking.frames());
  std::vector<std::size_t> frames;
  for (std::size_t f = 1; f < ratio.size(); ++f) {
    const std::size_t from = f * REFINE_HOP - REFINE_HOP / 2;
    if (from < own_from || from + REFINE_HOP + REFINE_TAIL > own_to || !sounding[f]) continue;
    ratio[f] = masking.ratio(played, f);
    frames.push_back(f);
  }
  const auto count = static_cast<std::size_t>(share * double(frames.size()) + 0.5);
  // A total order (ties by position), so that every build picks the same frames.
  const auto louder = [&](std::size_t a, std::size_t b) {
    return ratio[a] > ratio[b] || (ratio[a] == ratio[b] && a < b);
  };
  std::sort(frames.begin(), frames.end(), louder);
  frames.resize(std::min(count, frames.size()));
  std::sort(frames.begin(), frames.end());
  return frames;
}

// The noise-to-mask ratio summed over the frames that see [from, to).
double heard_noise(const NoiseToMask& masking, std::span<const float> played, std::size_t from, std::size_t to) {
  const auto [first, last] = masking.frames_over(from, to);
  double sum = 0;
  for (std::size_t f = first; f < last; ++f) sum += masking.ratio(played, f);
  return sum;
}

// The second pass: each stretch searched again, wider, from the weighting's memory the bits
// before it leave, ending on the bits after it. The search's own cost is not what the ear
// hears (a wider search that lowers it is heard as worse), so the new bits are kept only where
// the masking analysis hears less noise from them.
void refine(const PieceSearch& piece, BitStream& bits, std::size_t own_from, std::size_t own_to,
            const TrellisSettings& settings) {
  const Width wide{static_cast<std::size_t>(std::max(1, settings.refine_paths)), settings.refine_depth};
  TrellisSettings heard = settings;
  heard.mask_depth = settings.refine_mask_depth;
  const PieceSearch proposer(piece.target(), piece.hold(), heard);
  std::vector<float> played = line_of(bits);
  const NoiseToMask masking(heard_sound(piece.target(), piece.hold()), REFINE_HOP, played, own_from, own_to);
  State state{};
  std::size_t at = 0;  // where `state` is the weighting's memory
  for (const std::size_t f : loudest_noise(masking, played, sounding_frames(masking, piece.hold()), own_from, own_to,
                                           settings.refine_share)) {
    const std::size_t from = f * REFINE_HOP - REFINE_HOP / 2, to = from + REFINE_HOP;
    state = piece.replay(at, from, state, bits).state;
    const Searched proposal =
        proposer.search(from, to + REFINE_TAIL, proposer.joined(state, from, bits), wide, bits, to);
    const double noise_before = heard_noise(masking, played, from, to);
    const auto play = [&](const BitStream& stretch) {
      for (std::size_t i = from; i < to; ++i) played[i] = stretch[i - from] ? 1.0f : -1.0f;
    };
    play(proposal.bits);
    // The masking analysis forgives a sound that is not played much as it forgives noise under
    // it; a listener does not. So a stretch never plays less of the sound than before.
    const auto sound_played = [&](const auto& stretch) {
      double sum = 0;
      for (std::size_t i = from; i < to; ++i) sum += piece.target()[i] * (stretch[i - from] ? 1.0 : -1.0);
      return sum;
    };
    // In a glide to or from rest the line's mean must follow the target's, or the cone thumps:
    // as many driven ticks as before.
    const auto driven = [&](const auto& stretch) {
      return std::count(stretch.begin(), stretch.begin() + std::ptrdiff_t(to - from), true);
    };
    const bool glide = !piece.hold().empty() &&
                       std::any_of(piece.hold().begin() + std::ptrdiff_t(from),
                                   piece.hold().begin() + std::ptrdiff_t(to), [](std::uint8_t h) { return h != 0; });
    const BitStream before(bits.begin() + std::ptrdiff_t(from), bits.begin() + std::ptrdiff_t(to));
    if (heard_noise(masking, played, from, to) < noise_before && sound_played(proposal.bits) >= sound_played(before) &&
        (!glide || driven(proposal.bits) >= driven(before))) {
      for (std::size_t i = from; i < to; ++i) bits[i] = proposal.bits[i - from];
    } else {
      play(before);
    }
    at = from;
  }
}

// The plain threshold as a floor under the search. A search can lose its way where the line
// cannot play the target (a loud bass leads it into a slow swing of its own that drowns the
// sound), and its weighting hears the sound through no speaker in particular. So, stretch by
// stretch (those of the second pass), the threshold's own bits take the place of the search's
// where the masking analysis hears less noise from them through the speaker models, the
// noise-to-mask ratio summed over the frames that see the stretch (so the joins at both ends
// count) and each speaker weighed by its share of the noise. A speaker under which the result
// is still heard as worse over the piece than the threshold alone is weighed more and the
// choice made again; if no weighing gets there, the piece is the threshold's.
class PlainFloor {
 public:
  // sound: what the stream is judged against, as long as the piece.
  PlainFloor(const PieceSearch& piece, std::span<const float> sound, const BitStream& bits, std::size_t own_from,
             std::size_t own_to)
      : own_from_(own_from),
        own_to_(own_to),
        played_(line_of(bits)),
        masking_(sound, REFINE_HOP, played_, own_from, own_to, speaker_filters(), RENDER_RATE_HZ),
        count_(masking_.speakers()),
        plain_(threshold(piece.target(), piece.hold())),
        now_(masking_.frames() * count_),
        sounding_(sounding_frames(masking_, piece.hold())) {}

  void apply(BitStream& bits) {
    // Where the search plays as the threshold does (a rest, most often), there is nothing to choose.
    if (std::equal(bits.begin() + std::ptrdiff_t(own_from_), bits.begin() + std::ptrdiff_t(own_to_),
                   plain_.begin() + std::ptrdiff_t(own_from_)))
      return;
    const BitStream searched = bits;
    const std::vector<double> floor = heard_alone(plain_);
    std::vector<double> weight = totals(searched);
    for (double& w : weight) w = w > 0 ? 1.0 / w : 0.0;
    for (int round = 0; round < FLOOR_ROUNDS; ++round) {
      bits = searched;
      choose(bits, weight);
      const std::vector<double> heard = heard_alone(bits);
      bool worse = false;
      for (std::size_t s = 0; s < count_; ++s) {
        const double limit = FLOOR_MARGIN * floor[s];
        if (heard[s] <= limit) continue;
        worse = true;
        weight[s] *= FLOOR_REWEIGHT * heard[s] / limit;
      }
      if (!worse) return;
    }
    std::copy(plain_.begin() + std::ptrdiff_t(own_from_), plain_.begin() + std::ptrdiff_t(own_to_),
              bits.begin() + std::ptrdiff_t(own_from_));
  }

 private:
  // Rounds of weighing before the piece falls back on the threshold, and how much more a speaker
  // still worse than the threshold counts in the next.
  static constexpr int FLOOR_ROUNDS = 4;
  static constexpr double FLOOR_REWEIGHT = 4.0;
  // How far under the threshold's noise the result must be, as the analysis hears it: its frames
  // and levels are not quite the listener's (on the tuning music it judged 0.05 dB too kindly).
  static constexpr double FLOOR_MARGIN = 0.97;

  static std::vector<std::vector<Biquad>> speaker_filters() {
    std::vector<std::vector<Biquad>> filters;
    for (const SpeakerInfo& s : SPEAKERS) filters.push_back(speaker_filter(s.speaker, RENDER_RATE_HZ));
    return filters;
  }

  void play(std::size_t i, bool bit) { played_[i] = bit ? 1.0f : -1.0f; }

  // Each speaker's ratio summed over the sounding frames of the piece's own part, `now_` left as
  // they are.
  std::vector<double> totals(const BitStream& bits) {
    for (std::size_t i = 0; i < bits.size(); ++i) play(i, bits[i]);
    const auto [first, last] = masking_.frames_over(own_from_, own_to_);
    std::vector<double> total(count_, 0.0);
    for (std::size_t f = first; f < last; ++f) {
      masking_.ratios(played_, f, std::span(now_).subspan(f * count_, count_));
      if (!sounding_[f]) continue;
      for (std::size_t s = 0; s < count_; ++s) total[s] += now_[f * count_ + s];
    }
    return total;
  }

  // The same for a stream on its own, at the level it plays the sound, as a listener hears it.
  std::vector<double> heard_alone(const BitStream& bits) {
    const std::vector<float> played = line_of(bits);
    const std::vector<double> searched = masking_.levels();
    masking_.fit_levels(played, own_from_, own_to_);
    const auto [first, last] = masking_.frames_over(own_from_, own_to_);
    std::vector<double> total(count_, 0.0), each(count_);
    for (std::size_t f = first; f < last; ++f) {
      if (!sounding_[f]) continue;
      masking_.ratios(played, f, each);
      for (std::size_t s = 0; s < count_; ++s) total[s] += each[s];
    }
    masking_.set_levels(searched);
    return total;
  }

  // One pass over the stretches with the speakers weighed so, the stream judged at the level the
  // search plays the sound.
  void choose(BitStream& bits, const std::vector<double>& weight) {
    totals(bits);
    std::vector<double> other;
    for (std::size_t f = 1; f < masking_.frames(); ++f) {
      const std::size_t from = f * REFINE_HOP - REFINE_HOP / 2, to = from + REFINE_HOP;
      if (from < own_from_ || to > own_to_) continue;
      if (std::equal(bits.begin() + std::ptrdiff_t(from), bits.begin() + std::ptrdiff_t(to),
                     plain_.begin() + std::ptrdiff_t(from)))
        continue;
      const auto [first, last] = masking_.frames_over(from, to);
      for (std::size_t i = from; i < to; ++i) play(i, plain_[i]);
      other.resize((last - first) * count_);
      double before = 0, after = 0;
      for (std::size_t g = first; g < last; ++g) {
        masking_.ratios(played_, g, std::span(other).subspan((g - first) * count_, count_));
        for (std::size_t s = 0; s < count_; ++s) {
          before += now_[g * count_ + s] * weight[s];
          after += other[(g - first) * count_ + s] * weight[s];
        }
      }
      if (after < before) {
        std::copy(plain_.begin() + std::ptrdiff_t(from), plain_.begin() + std::ptrdiff_t(to),
                  bits.begin() + std::ptrdiff_t(from));
        std::copy(other.begin(), other.end(), now_.begin() + std::ptrdiff_t(first * count_));
      } else {
        for (std::size_t i = from; i < to; ++i) play(i, bits[i]);
      }
    }
  }

  std::size_t own_from_, own_to_;
  std::vector<float> played_;
  NoiseToMask masking_;
  std::size_t count_;
  BitStream plain_;
  std::vector<double> now_;  // each frame's ratio under each speaker, as the bits are now
  std::vector<bool> sounding_;
};

// Samples each search piece decides; fixed, so the result does not depend on the core count.
constexpr std::size_t PIECE_SAMPLES = 1u << 17;
// Samples searched before a piece's own part so that its paths have settled on the sound;
// the weighting's memory is a few milliseconds.
constexpr std::size_t WARM_UP_SAMPLES = 4096;

// The search run in pieces on several cores. Each piece starts WARM_UP_SAMPLES early and runs
// past its end by the decision depth, so its own decisions are made as in one long search.
BitStream trellis(std::span<const float> target, std::span<const std::uint8_t> hold, const TrellisSettings& settings,
                  std::span<const float> source) {
  const std::size_t n = target.size();
  const std::size_t pieces = std::max<std::size_t>(1, (n + PIECE_SAMPLES - 1) / PIECE_SAMPLES);
  const auto overrun = static_cast<std::size_t>(std::max(settings.depth, 0));
  std::vector<BitStream> decided(pieces);
  parallel_for(pieces, [&](std::size_t k) {
    const std::size_t first = k * PIECE_SAMPLES;
    const std::size_t from = first > WARM_UP_SAMPLES ? first - WARM_UP_SAMPLES : 0;
    const std::size_t to = std::min(n, first + PIECE_SAMPLES + overrun);
    const auto part = [&](auto whole) { return whole.empty() ? whole : whole.subspan(from, to - from); };
    const PieceSearch piece(part(target), part(hold), settings);
    const Width first_pass{static_cast<std::size_t>(std::max(1, settings.paths)), settings.depth};
    BitStream bits = piece.search(0, piece.size(), State{}, first_pass, {}, piece.size()).bits;
    const std::size_t own_to = std::min(first + PIECE_SAMPLES, n) - from;
    if (settings.refine_share > 0) refine(piece, bits, first - from, own_to, settings);
    if (settings.plain_floor) {
      const std::vector<float> sound = source.empty() ? heard_sound(piece.target(), piece.hold())
                                                      : std::vector<float>(part(source).begin(), part(source).end());
      PlainFloor(piece, sound, bits, first - from, own_to).apply(bits);
    }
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
                   const TrellisSettings& settings, std::span<const float> source) {
  if (!source.empty() && source.size() != target.size())
    throw std::invalid_argument("quantize: the source and the target differ in length");
  switch (method) {
    case Method::Threshold: return threshold(target, hold);
    case Method::SigmaDelta: return sigma_delta(target, hold);
    case Method::Trellis: return trellis(target, hold, settings, source);
  }
  return {};
}

}  // namespace vexo::encode
