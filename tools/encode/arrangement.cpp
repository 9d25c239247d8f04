// The arrangement of a song over the play list: see arrangement.hpp.
#include "arrangement.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "beats.hpp"
#include "portable_math.hpp"
#include "recording_layout.hpp"
#include "stretch.hpp"

namespace vexo::encode {
namespace {

using Index = std::int64_t;

constexpr double RATE = TICK_RATE_HZ;
// The most a part is sped up or slowed down to make its bars fit a block: a few per cent, which
// keeps the pitch and changes the tempo by less than a band drifts.
constexpr double MAX_STRETCH = 0.04;
// Crossfades at every join: long enough to hide the step between two waveforms, short enough
// to keep a beat's attack.
constexpr double JOIN_S = 0.020;
// The least music that loops: the shortest beat the beat finder takes.
constexpr double MIN_LOOP_S = 0.3;
// Speeds closer than this are printed alike (to a tenth of a per cent).
constexpr double SAME_SPEED = 0.0005;
// How far past the music's end its last bar line may lie: less than the silence a listener notices.
constexpr double END_SLACK_S = 0.1;
// The fade at the end: two bars, within these bounds.
constexpr double FADE_BARS = 2, MIN_FADE_S = 2, MAX_FADE_S = 8;
// The choice of block 2's bars: how alike the music is either side of its two ends (0 for the
// same, about -1 for a verse against a chorus), less this much per unit of stretch, plus a
// bonus for a multiple of four bars, the length of most phrases.
constexpr double STRETCH_COST = 10, PHRASE_BONUS = 0.2;
constexpr int PHRASE_BARS = 4;
// Slots per bar of the sound's profile that two joins are compared by.
constexpr int PROFILE_SLOTS = 16;
// The slowest bar the beat finder reports: four beats at 60 a minute.
constexpr double LONGEST_BAR_S = 4;
static_assert(double(STORED_SAMPLES) / RATE * (1 + MAX_STRETCH) + 2 * LONGEST_BAR_S <= MOST_SONG_SECONDS);

// Song samples [from, to) placed at `at` in the unrolled song; silent spans stand for nothing.
struct Span {
  Index from = 0, to = 0, at = 0;
  bool silent = false;
  Index end() const { return at + to - from; }
};

// The unrolled song, the map of the stored samples onto it, and whether the end fades.
struct Plan {
  std::vector<Span> spans;
  std::vector<StretchKnot> knots;
  Index fade = 0;  // samples faded out at the end
};

constexpr std::array<Index, BLOCK_COUNT> BLOCK_START = [] {
  std::array<Index, BLOCK_COUNT> starts{};
  Index at = 0;
  for (std::size_t b = 0; b < BLOCK_COUNT; ++b) {
    starts[b] = at;
    at += static_cast<Index>(BLOCK_BYTES[b] * BITS_PER_BYTE);
  }
  return starts;
}();
constexpr Index block_samples(std::size_t b) { return static_cast<Index>(BLOCK_BYTES[b] * BITS_PER_BYTE); }
constexpr Index STORED = static_cast<Index>(STORED_SAMPLES);
// The block heard twice, and where it starts and ends in the stored samples.
constexpr std::size_t REPEATED = 1;
constexpr Index REPEAT_FROM = BLOCK_START[REPEATED];
constexpr Index REPEAT_TO = REPEAT_FROM + block_samples(REPEATED);
static_assert(PLAY_LIST[1] == REPEATED && PLAY_LIST[2] == REPEATED, "block 2 is the one heard twice in a row");

Index samples_of(double seconds) { return static_cast<Index>(std::floor(seconds * RATE + 0.5)); }

double smooth(double x) { return x * x * (3 - 2 * x); }

float sample_at(const std::vector<float>& x, Index i) {
  return i >= 0 && i < static_cast<Index>(x.size()) ? x[static_cast<std::size_t>(i)] : 0.0f;
}

// The spans laid end to end, crossfaded where one does not run on into the next.
std::vector<float> unroll(const std::vector<float>& song, const std::vector<Span>& spans) {
  std::vector<float> u(static_cast<std::size_t>(spans.back().end()), 0.0f);
  for (const Span& s : spans) {
    if (s.silent) continue;
    for (Index i = s.from; i < s.to; ++i) u[static_cast<std::size_t>(s.at + i - s.from)] = sample_at(song, i);
  }
  const Index half = samples_of(JOIN_S / 2);
  for (std::size_t p = 1; p < spans.size(); ++p) {
    const Span& a = spans[p - 1];
    const Span& b = spans[p];
    if (a.silent == b.silent && (a.silent || a.to == b.from)) continue;
    for (Index i = -half; i < half; ++i) {
      const Index at = b.at + i;
      if (at < 0 || at >= static_cast<Index>(u.size())) continue;
      const double w = smooth((static_cast<double>(i + half) + 0.5) / static_cast<double>(2 * half));
      const double before = a.silent ? 0.0 : sample_at(song, a.to + i);
      const double after = b.silent ? 0.0 : sample_at(song, b.from + i);
      u[static_cast<std::size_t>(at)] = static_cast<float>((1 - w) * before + w * after);
    }
  }
  return u;
}

// The energy of the unrolled song in a low and a high band, as running sums, for comparing the
// music either side of two places.
class Profile {
 public:
  explicit Profile(const std::vector<float>& u) : low_(u.size() + 1, 0.0), high_(u.size() + 1, 0.0) {
    const double a_low = vexo::math::exponential(-2 * std::numbers::pi * 300 / RATE);
    const double a_high = vexo::math::exponential(-2 * std::numbers::pi * 2000 / RATE);
    double l = 0, h = 0;
    for (std::size_t i = 0; i < u.size(); ++i) {
      l += (1 - a_low) * (u[i] - l);
      h += (1 - a_high) * (u[i] - h);
      const double top = u[i] - h;
      low_[i + 1] = low_[i] + l * l;
      high_[i + 1] = high_[i] + top * top;
    }
  }

  // 0 when the bar before and the bar after each place sound alike, negative the less so.
  double likeness(Index a, Index b, Index bar) const {
    const Index slot = std::max<Index>(1, bar / PROFILE_SLOTS);
    double difference = 0;
    int count = 0;
    for (Index k = -PROFILE_SLOTS; k < PROFILE_SLOTS; ++k) {
      for (const std::vector<double>* band : {&low_, &high_}) {
        difference += std::abs(level(*band, a + k * slot, slot) - level(*band, b + k * slot, slot));
        ++count;
      }
    }
    return -difference / count;
  }

 private:
  static double level(const std::vector<double>& sums, Index from, Index length) {
    const auto last = static_cast<Index>(sums.size()) - 1;
    const Index a = std::clamp<Index>(from, 0, last), b = std::clamp<Index>(from + length, 0, last);
    return vexo::math::logarithm(1e-6 + (sums[static_cast<std::size_t>(b)] - sums[static_cast<std::size_t>(a)]) /
                                            static_cast<double>(length));
  }

  std::vector<double> low_, high_;
};

// The bar lines in [lo, hi]; when there are none (no beat found, or bars longer than the room
// a stretch gives), `ideal` alone, which needs no stretch.
std::vector<Index> lines_between(const std::vector<Index>& lines, double lo, double hi, Index ideal) {
  std::vector<Index> found;
  for (Index line : lines)
    if (line >= lo && line <= hi) found.push_back(line);
  if (found.empty()) found.push_back(ideal);
  return found;
}

// Where the stored samples go in the unrolled song: block 1 ends and block 2 starts on a bar
// line near block 1's length; block 2 ends on the bar line that makes the best loop with its
// start; the rest ends on the song's last bar line when a stretch reaches it, else on the bar line
// nearest its length. Each part is stretched to fit.
std::vector<StretchKnot> choose_knots(const std::vector<float>& u, const std::vector<Index>& lines, Index bar,
                                      Index song_end) {
  const Profile profile(u);
  const Index first = REPEAT_FROM, loop = REPEAT_TO - REPEAT_FROM, rest = STORED - REPEAT_TO;
  double best = -HUGE_VAL;
  Index u1 = first, u2 = first + loop;
  for (Index a : lines_between(lines, first * (1 - MAX_STRETCH), first * (1 + MAX_STRETCH), first)) {
    if (a <= 0) continue;
    for (Index b : lines_between(lines, a + loop * (1 - MAX_STRETCH), a + loop * (1 + MAX_STRETCH), a + loop)) {
      const double stretch = std::abs(double(a) / double(first) - 1) + std::abs(double(b - a) / double(loop) - 1);
      const auto bars = static_cast<Index>(std::floor(double(b - a) / double(bar) + 0.5));
      const double score =
          profile.likeness(a, b, bar) - STRETCH_COST * stretch + (bars % PHRASE_BARS == 0 ? PHRASE_BONUS : 0);
      if (score > best) {
        best = score;
        u1 = a;
        u2 = b;
      }
    }
  }
  Index u3 = u2 + rest;
  double nearest = HUGE_VAL;
  for (Index c : lines_between(lines, u2 + rest * (1 - MAX_STRETCH), u2 + rest * (1 + MAX_STRETCH), u2 + rest)) {
    // The song's own last bar line when it is in reach: the song ends as it was written.
    if (c == song_end) {
      u3 = c;
      break;
    }
    if (c <= static_cast<Index>(u.size()) && std::abs(c - (u2 + rest)) < nearest) {
      nearest = std::abs(static_cast<double>(c - (u2 + rest)));
      u3 = c;
    }
  }
  return {{0, 0}, {double(REPEAT_FROM), double(u1)}, {double(REPEAT_TO), double(u2)}, {double(STORED), double(u3)}};
}

// The song's bar lines within each span, as positions in the unrolled song.
std::vector<Index> unrolled_lines(const BeatGrid& grid, const std::vector<Span>& spans) {
  std::vector<Index> lines;
  for (const Span& s : spans) {
    for (double line : grid.bar_lines(double(s.from) / RATE, double(s.to) / RATE)) {
      const Index at = s.at + samples_of(line) - s.from;
      if (at > 0 && (lines.empty() || at > lines.back())) lines.push_back(at);
    }
  }
  return lines;
}

Plan loop_plan(const std::vector<float>& song, const BeatGrid& grid, bool once) {
  const auto length = static_cast<Index>(song.size());
  const double bar_s = grid.bar_seconds();
  // Room enough for the longest stretch of every part and the fade beyond it.
  const Index needed = samples_of(double(STORED) / RATE * (1 + MAX_STRETCH) + 4 * bar_s + MAX_FADE_S);
  Plan plan;
  if (once) {
    plan.spans = {{0, length, 0, false}, {length, length + needed, length, true}};
  } else {
    // The loop runs from the first bar line of the music to the last bar line before its end
    // (or just after it: the last note's release may end a moment early), never into the
    // silence after it.
    const std::vector<double> lines = grid.bar_lines(0, double(length) / RATE + bar_s);
    Index from = samples_of(grid.music_start), to = samples_of(grid.music_end);
    for (double line : lines) {
      if (line >= grid.music_start - bar_s / 8) {
        from = samples_of(line);
        break;
      }
    }
    for (double line : lines) {
      if (samples_of(line) >= from + samples_of(bar_s) && line <= grid.music_end + END_SLACK_S) to = samples_of(line);
    }
    // A sound of less than a bar, or with no beat found inside it: the whole of it loops.
    if (to <= from) {
      from = samples_of(grid.music_start);
      to = std::max(from + 1, samples_of(grid.music_end));
    }
    plan.spans.push_back({0, to, 0, false});
    while (plan.spans.back().end() < needed) plan.spans.push_back({from, to, plan.spans.back().end(), false});
  }
  const std::vector<Index> lines = once ? [&] {
    std::vector<Index> all;
    for (double line : grid.bar_lines(0, double(plan.spans.back().end()) / RATE))
      if (line > 0) all.push_back(samples_of(line));
    return all;
  }()
                                        : unrolled_lines(grid, plan.spans);
  const std::vector<float> u = unroll(song, plan.spans);
  plan.knots = choose_knots(u, lines, samples_of(bar_s), plan.spans.front().end());
  const double end = plan.knots.back().input;
  // The end fades on its bar line, unless the song has ended by itself before it.
  if (!once || end < double(length)) {
    const double ratio = double(STORED - REPEAT_TO) / (end - plan.knots[2].input);
    plan.fade = samples_of(std::clamp(FADE_BARS * bar_s * ratio, MIN_FADE_S, MAX_FADE_S));
  }
  return plan;
}

// The stored samples from the plan: the unrolled song stretched onto the blocks, with the
// joins that the repeat of block 2 makes crossfaded within the blocks themselves.
std::vector<float> render(const std::vector<float>& song, const Plan& plan) {
  std::vector<float> y = stretch(unroll(song, plan.spans), plan.knots, static_cast<std::size_t>(STORED));
  // Block 2's end is heard before its own start and before block 3. Its last samples fade
  // into what leads to its start (block 1's end), so that it joins its start as block 1 does;
  // block 3's first samples fade from what follows that (block 2's start) into its own.
  const Index half = samples_of(JOIN_S);
  const std::vector<float> leading(y.begin() + (REPEAT_FROM - half), y.begin() + REPEAT_FROM);
  const std::vector<float> opening(y.begin() + REPEAT_FROM, y.begin() + (REPEAT_FROM + half));
  for (Index i = 0; i < half; ++i) {
    const double w = smooth((double(i) + 0.5) / double(half));
    float& tail = y[static_cast<std::size_t>(REPEAT_TO - half + i)];
    tail = static_cast<float>((1 - w) * tail + w * leading[static_cast<std::size_t>(i)]);
    float& head = y[static_cast<std::size_t>(REPEAT_TO + i)];
    head = static_cast<float>((1 - w) * opening[static_cast<std::size_t>(i)] + w * head);
  }
  for (Index i = 0; i < plan.fade; ++i) {
    const double left = double(plan.fade - i - 1) / double(plan.fade);
    y[static_cast<std::size_t>(STORED - plan.fade + i)] *= static_cast<float>(left * left);
  }
  return y;
}

double speed_of(const HeardPiece& p) { return (p.song_to - p.song_from) * p.times / (p.heard_to - p.heard_from); }

// What is heard, play by play, from the plan: each play's stored samples mapped onto the
// unrolled song and split where its spans meet.
Timeline heard_pieces(const Plan& plan, bool fades, double song_offset_s) {
  Timeline pieces;
  double heard = 0, heard_up_to = -HUGE_VAL;
  auto unrolled_at = [&](double stored) {
    std::size_t i = 1;
    while (i + 1 < plan.knots.size() && plan.knots[i].output < stored) ++i;
    const StretchKnot &a = plan.knots[i - 1], &b = plan.knots[i];
    return a.input + (stored - a.output) * (b.input - a.input) / (b.output - a.output);
  };
  std::array<bool, BLOCK_COUNT> played{};
  for (std::size_t block : PLAY_LIST) {
    const double sa = double(BLOCK_START[block]), sb = sa + double(block_samples(block));
    const double ua = unrolled_at(sa), ub = unrolled_at(sb);
    for (const Span& s : plan.spans) {
      const double from = std::max(ua, double(s.at)), to = std::min(ub, double(s.end()));
      if (to <= from) continue;
      HeardPiece piece;
      piece.heard_from = heard + (sa + (from - ua) * (sb - sa) / (ub - ua) - sa) / RATE;
      piece.heard_to = heard + (sa + (to - ua) * (sb - sa) / (ub - ua) - sa) / RATE;
      piece.silent = s.silent;
      piece.song_from = (double(s.from) + from - double(s.at)) / RATE + song_offset_s;
      piece.song_to = (double(s.from) + to - double(s.at)) / RATE + song_offset_s;
      piece.again = !s.silent && (played[block] || piece.song_from < heard_up_to - 0.5 / RATE);
      if (!s.silent) heard_up_to = std::max(heard_up_to, piece.song_to);
      // One piece for what runs on in the song and in what is heard, at one speed.
      if (!pieces.empty()) {
        HeardPiece& last = pieces.back();
        const bool runs_on = last.silent == piece.silent && last.again == piece.again &&
                             (piece.silent || (std::abs(last.song_to - piece.song_from) < 1.5 / RATE &&
                                               std::abs(speed_of(last) - speed_of(piece)) < SAME_SPEED));
        if (runs_on) {
          last.heard_to = piece.heard_to;
          last.song_to = piece.song_to;
          continue;
        }
      }
      pieces.push_back(piece);
    }
    heard += double(block_samples(block)) / RATE;
    played[block] = true;
  }
  // A short song's loop heard over and over at one speed: one piece, counted.
  Timeline counted;
  for (const HeardPiece& piece : pieces) {
    if (!counted.empty()) {
      HeardPiece& last = counted.back();
      const double span = (last.heard_to - last.heard_from) / last.times;
      if (!piece.silent && !last.silent && last.again && piece.again &&
          std::abs(piece.song_from - last.song_from) < 1.5 / RATE &&
          std::abs(piece.song_to - last.song_to) < 1.5 / RATE &&
          std::abs(piece.heard_to - piece.heard_from - span) < 1.5 / RATE) {
        ++last.times;
        last.heard_to = piece.heard_to;
        continue;
      }
    }
    counted.push_back(piece);
  }
  pieces = std::move(counted);
  if (fades) {
    for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) {
      if (!p->silent) {
        p->fades_out = true;
        break;
      }
    }
  }
  return pieces;
}

std::string clock(double seconds) {
  const auto whole = static_cast<long>(std::floor(seconds + 0.5));
  char text[32];
  std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

}  // namespace

std::optional<Arrangement> arrangement_named(std::string_view name) {
  if (name == "loop") return Arrangement::Loop;
  if (name == "once") return Arrangement::Once;
  if (name == "straight") return Arrangement::Straight;
  return std::nullopt;
}

ArrangedSound arrange(std::vector<float> source, Arrangement how, double song_offset_s) {
  ArrangedSound result;
  const auto length = static_cast<Index>(source.size());
  const BeatGrid grid = how == Arrangement::Straight ? BeatGrid{} : find_beats(source, RATE);
  // A song that block 1 holds whole is heard once as it is, whatever follows it; a sound of
  // less music than a beat is silence or a click, which looped would buzz.
  if (how == Arrangement::Straight || (how == Arrangement::Once && length <= REPEAT_FROM) ||
      grid.music_end - grid.music_start < MIN_LOOP_S) {
    Plan plan;
    plan.spans = {{0, std::min(length, STORED), 0, false}};
    if (length < STORED) plan.spans.push_back({length, STORED, length, true});
    plan.knots = {{0, 0}, {double(STORED), double(STORED)}};
    result.fit = fit_to_length(source, static_cast<std::size_t>(STORED), RATE);
    result.stored = std::move(source);
    result.timeline = heard_pieces(plan, result.fit.cut > 0, song_offset_s);
    return result;
  }
  const Plan plan = loop_plan(source, grid, how == Arrangement::Once);
  result.stored = render(source, plan);
  result.timeline = heard_pieces(plan, plan.fade > 0, song_offset_s);
  return result;
}

std::vector<std::string> timeline_lines(const Timeline& timeline) {
  std::vector<std::string> lines;
  for (const HeardPiece& p : timeline) {
    std::string line = clock(p.heard_from) + "\u2013" + clock(p.heard_to);
    if (p.silent) {
      lines.push_back(line + " silence");
      continue;
    }
    line += " your " + clock(p.song_from) + "\u2013" + clock(p.song_to);
    if (p.again) line += " again";
    if (p.times > 1) line += ", " + std::to_string(p.times) + " times";
    const double change = (speed_of(p) - 1) * 100;
    if (std::abs(change) >= SAME_SPEED * 100) {
      char text[32];
      std::snprintf(text, sizeof text, ", %.1f %% %s", std::abs(change), change > 0 ? "faster" : "slower");
      line += text;
    }
    if (p.fades_out) line += ", fading out";
    lines.push_back(line);
  }
  return lines;
}

}  // namespace vexo::encode
