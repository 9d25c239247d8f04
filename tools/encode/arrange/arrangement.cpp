// The arrangement of a song over the play list: see arrangement.hpp.
#include "encode/arrange/arrangement.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "encode/arrange/beats.hpp"
#include "encode/arrange/stretch.hpp"
#include "encode/core/recording_layout.hpp"
#include "math/portable_math.hpp"

namespace vexo::encode {
namespace {

using Index = std::int64_t;

constexpr double RATE = TICK_RATE_HZ;
// The whole song is sped up or slowed down by one factor, so that no part of it is heard at
// another speed than its neighbours: by a few per cent, which keeps the pitch, or by up to 8 %
// when that keeps block 2's repeat on whole phrases, which a listener misses more than a
// slightly brisker tempo.
constexpr double MAX_STRETCH = 0.08;
// Crossfades at every join: long enough to hide the step between two waveforms, short enough
// to keep a beat's attack.
constexpr double JOIN_S = 0.020;
// The least music that loops: the shortest beat the beat finder takes.
constexpr double MIN_LOOP_S = 0.3;
// The shortest rest the timeline's text names.
constexpr double SHORTEST_REST_LINE_S = 0.5;
// Speeds closer than this are printed alike (to a tenth of a per cent).
constexpr double SAME_SPEED = 0.0005;
// How far past the music's end its last bar line may lie: less than the silence a listener notices.
constexpr double END_SLACK_S = 0.1;
// The fade at the end, when the song's own ending does not fit: two bars, within these bounds.
constexpr double FADE_BARS = 2, MIN_FADE_S = 2, MAX_FADE_S = 8;
// The fade's depth: its level falls this far, in dB of the song, onto the bar line where the
// rest begins. The conditioning lifts a quiet passage by up to 20 dB and compresses the rest 3
// to 1, and the one-bit line plays a falling level only some 8 dB down before it holds there (0
// dB for a lead alone), so the fade's gate carries most of it.
constexpr double FADE_DEPTH_DB = 30;
// The fade's gate opens and closes over this time, too short to blur a beat, long enough not to
// click; a short sound looped whole is gated at this pulse.
constexpr double GATE_EDGE_S = 0.003, SHORT_PULSE_S = 0.125;
// The choice of block 2's ends: how alike the music is either side of its two ends (0 for the
// same, about -1 for a verse against a chorus), less this much per unit of stretch and per bar
// of rest before the song, plus a bonus for each of 4, 8 and 16 bars that the repeat keeps in
// step (the lengths of most phrases), and above all the rest for a whole number of 4.
constexpr double STRETCH_COST = 10, LEAD_COST = 0.3, PHRASE_BONUS = 0.25, PHRASE_KEPT = 10;
constexpr std::array<Index, 3> PHRASE_BARS = {4, 8, 16};
// Slots per bar of the sound's profile that two joins are compared by.
constexpr int PROFILE_SLOTS = 16;
// The slowest bar the beat finder reports: six beats at 60 a minute.
constexpr double LONGEST_BAR_S = 6;
// With no beat, the most rest a join adds to a pause: the pauses of speech lie a second to four
// apart, and a pause made longer is better heard than a word cut.
constexpr double MOST_REST_S = 4;
// A short sound: shorter than two bars or this; it is looped whole, or, when it dies away by
// itself, played once.
constexpr double SHORT_S = 4;
// The song has its own ending when its sound stops before the file does, or when its last
// quarter second is this far under its median bar: its ending starts on the last bar line with
// an attack (the 50 ms after it twice as loud as the 50 ms before), of a bar no quieter than a
// quarter of the median, within the last 8 bars.
constexpr double ENDED_DROP = 0.01, ATTACK_RISE = 1.3, ATTACK_S = 0.05, LOUD_BAR = 0.5;
constexpr int ENDING_BARS = 8;
// The sound's tail kept after its last sound, and with no beat the lead kept before its first.
constexpr double TAIL_S = 0.2, NO_BEAT_LEAD_S = 0.2;
static_assert(double(STORED_SAMPLES) / RATE * (1 + MAX_STRETCH) + 2 * LONGEST_BAR_S <= MOST_SONG_SECONDS);
constexpr long NO_BAR = -1;

// Song samples [from, to) placed at `at` in the unrolled song; silent spans stand for nothing.
struct Span {
  Index from = 0, to = 0, at = 0;
  bool silent = false;
  Index end() const { return at + to - from; }
};

// A place a join may fall, in the unrolled song: a bar line, with its bar's number in the song
// (for phrases), or a pause.
struct Mark {
  Index at = 0;
  long bar = NO_BAR;
};

// The unrolled song, heard at `speed` unrolled samples per stored sample throughout, and its end.
struct Plan {
  std::vector<Span> spans;
  double speed = 1;
  Index fade_from = 0, fade_to = 0;  // stored samples; the fade ends in rest
  Index pulse = 0;                   // stored samples: the fade's gate opens once a half beat
  bool ends_in_rest = false;
  std::string sound;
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

// Running sums of the song's energy, for the level of any stretch of it.
class Energy {
 public:
  explicit Energy(const std::vector<float>& x) : sums_(x.size() + 1, 0.0) {
    for (std::size_t i = 0; i < x.size(); ++i) sums_[i + 1] = sums_[i] + double(x[i]) * x[i];
  }
  double mean(Index from, Index to) const {
    const auto last = static_cast<Index>(sums_.size()) - 1;
    from = std::clamp<Index>(from, 0, last);
    to = std::clamp<Index>(to, 0, last);
    return to > from ? (sums_[static_cast<std::size_t>(to)] - sums_[static_cast<std::size_t>(from)]) / double(to - from)
                     : 0.0;
  }

 private:
  std::vector<double> sums_;
};

long modulo(long x, long n) { return ((x % n) + n) % n; }

// Where the song may be joined, in its own samples: its bar lines, numbered from the bar its
// music starts in; with no beat, its pauses and the edges of its sound.
std::vector<Mark> song_points(const BeatGrid& grid, Index length) {
  std::vector<Mark> points;
  if (grid.has_beat()) {
    const double bar = grid.bar_seconds();
    const std::vector<double> lines = grid.bar_lines(0, double(length) / RATE + 2 * bar);
    long origin = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] >= grid.music_start - bar / 8) {
        origin = static_cast<long>(i);
        break;
      }
    }
    for (std::size_t i = 0; i < lines.size(); ++i)
      points.push_back({samples_of(lines[i]), static_cast<long>(i) - origin});
    return points;
  }
  points.push_back({std::max<Index>(0, samples_of(grid.music_start - NO_BEAT_LEAD_S)), NO_BAR});
  for (double p : grid.pauses) points.push_back({samples_of(p), NO_BAR});
  points.push_back({std::min(length, samples_of(grid.music_end + TAIL_S)), NO_BAR});
  std::sort(points.begin(), points.end(), [](const Mark& a, const Mark& b) { return a.at < b.at; });
  points.erase(std::unique(points.begin(), points.end(), [](const Mark& a, const Mark& b) { return a.at == b.at; }),
               points.end());
  return points;
}

// The median energy of the bars between the music's start and end.
double median_bar(const Energy& energy, const BeatGrid& grid, const std::vector<Mark>& points) {
  std::vector<double> bars;
  for (std::size_t i = 0; i + 1 < points.size(); ++i) {
    if (points[i].at >= samples_of(grid.music_start) && points[i + 1].at <= samples_of(grid.music_end))
      bars.push_back(energy.mean(points[i].at, points[i + 1].at));
  }
  if (bars.empty()) return energy.mean(samples_of(grid.music_start), samples_of(grid.music_end));
  std::nth_element(bars.begin(), bars.begin() + static_cast<std::ptrdiff_t>(bars.size() / 2), bars.end());
  return bars[bars.size() / 2];
}

bool attack_at(const Energy& energy, Index at) {
  const Index window = samples_of(ATTACK_S);
  return energy.mean(at, at + window) > ATTACK_RISE * energy.mean(at - window, at);
}

// The point where the song's own ending starts, or -1 when it has none: it is cut off, or goes
// on at its full level to the file's end.
long own_ending(const Energy& energy, const BeatGrid& grid, const std::vector<Mark>& points, Index length,
                double level) {
  const Index end = samples_of(grid.music_end);
  const bool stops = length - end > samples_of(END_SLACK_S);
  const bool dies = energy.mean(end - samples_of(0.25), end) < ENDED_DROP * level;
  if (!stops && !dies) return -1;
  long last = -1;
  int looked = 0;
  for (std::size_t i = points.size(); i-- > 0 && looked < ENDING_BARS;) {
    const Index at = points[i].at;
    if (at > end - samples_of(ATTACK_S) || points[i].bar < 0) continue;
    ++looked;
    if (last < 0) last = static_cast<long>(i);
    const Index next = i + 1 < points.size() ? points[i + 1].at : end;
    if (attack_at(energy, at) && energy.mean(at, next) >= LOUD_BAR * level) return static_cast<long>(i);
  }
  return last;
}

// The points within the spans, at their places in what the spans make.
std::vector<Mark> marks_in(const std::vector<Span>& spans, const std::vector<Mark>& points) {
  std::vector<Mark> marks;
  for (const Span& s : spans) {
    if (s.silent) continue;
    for (const Mark& p : points) {
      const Index at = s.at + p.at - s.from;
      if (p.at >= s.from && p.at < s.to && (marks.empty() || at > marks.back().at)) marks.push_back({at, p.bar});
    }
  }
  return marks;
}

// The spans up to `to` in what they make.
std::vector<Span> cut_at(const std::vector<Span>& spans, Index to) {
  std::vector<Span> kept;
  for (Span s : spans) {
    if (s.at >= to) break;
    s.to = std::min(s.to, s.from + to - s.at);
    kept.push_back(s);
  }
  return kept;
}

// Block 2's two ends, `a` and `b`, in the body (the song, looped when short), the speed that
// makes them fit, and the shift of the body in the unrolled song: rest before it, or with a
// negative shift its own lead-in cut.
struct Repeat {
  Mark a, b;
  double speed = 1;
  Index shift = 0;
};

Repeat choose_repeat(const std::vector<Mark>& marks, const Profile& profile, Index bar, Index lead_most,
                     Index trim_most) {
  const auto loop = static_cast<double>(REPEAT_TO - REPEAT_FROM);
  double best = -HUGE_VAL;
  Repeat chosen;
  // Within the stretch allowed; failing that (a short sound looped whole, whose length the
  // loop must hold a whole number of times) as near to it as can be.
  for (const double reach : {MAX_STRETCH, 2 * MAX_STRETCH}) {
    for (const Mark& a : marks) {
      if (a.at < (1 - reach) * double(REPEAT_FROM) - double(lead_most)) continue;
      if (a.at > (1 + reach) * double(REPEAT_FROM) + double(trim_most)) break;
      for (const Mark& b : marks) {
        const double speed = double(b.at - a.at) / loop;
        if (speed < 1 - reach) continue;
        if (speed > 1 + reach) break;
        const double shift = speed * double(REPEAT_FROM) - double(a.at);
        if (shift > double(lead_most) || shift < -double(trim_most)) continue;
        double score = profile.likeness(a.at, b.at, bar) - STRETCH_COST * std::abs(speed - 1) -
                       LEAD_COST * std::max(0.0, shift) / double(bar);
        if (a.bar != NO_BAR && b.bar != NO_BAR) {
          for (Index n : PHRASE_BARS) score += modulo(b.bar - a.bar, n) == 0 ? PHRASE_BONUS : 0;
          // Whole phrases before all else, where the stretch allows them.
          if (modulo(b.bar - a.bar, PHRASE_BARS[0]) == 0) score += PHRASE_KEPT;
        }
        if (score > best) {
          best = score;
          chosen = {a, b, speed, static_cast<Index>(std::floor(shift + 0.5))};
        }
      }
    }
    if (best > -HUGE_VAL) return chosen;
  }
  // Nothing in reach: the song at its own speed, block 1 ending where it falls.
  chosen.a = {REPEAT_FROM, NO_BAR};
  chosen.b = {REPEAT_TO, NO_BAR};
  return chosen;
}

std::string meter_name(const BeatGrid& grid) {
  switch (grid.beats_per_bar) {
    case 2: return grid.compound ? "6/8" : "2/4";
    case 3: return "3/4";
    case 6: return "6/8";
    default: return "4/4";
  }
}

// What was found in the sound, for the timeline's first line.
std::string described(const BeatGrid& grid) {
  if (!grid.has_beat())
    return grid.pauses.empty() ? "no steady beat: joined where it sounds alike"
                               : "no steady beat: joined in its pauses";
  std::vector<double> bpm;
  for (std::size_t i = 1; i < grid.beats.size(); ++i) {
    if (grid.beats[i] >= grid.music_start && grid.beats[i] <= grid.music_end)
      bpm.push_back(60 / (grid.beats[i] - grid.beats[i - 1]));
  }
  std::sort(bpm.begin(), bpm.end());
  const long slow = std::lround(bpm.empty() ? 60 / grid.beat_seconds : bpm[bpm.size() / 20]);
  const long fast = std::lround(bpm.empty() ? 60 / grid.beat_seconds : bpm[bpm.size() * 19 / 20]);
  const std::string tempo = grid.steady_tempo || slow == fast ? std::to_string(std::lround(60 / grid.beat_seconds))
                                                              : std::to_string(slow) + " to " + std::to_string(fast);
  return "in " + meter_name(grid) + " at " + tempo + " beats a minute, joined on its bar lines";
}

// The plan of a song with a beat: the body (the song, or a short song looped from the first bar
// of its full sound to its last bar or the start of its own ending, a whole number of phrases
// if it holds them), block 2's ends in it, and the end: the song's own ending where it fits,
// joined to on a bar line; else a fade onto a bar line.
Plan music_plan(const std::vector<float>& song, const BeatGrid& grid, bool once) {
  const auto length = static_cast<Index>(song.size());
  const Energy energy(song);
  const Index bar = samples_of(grid.bar_seconds());
  const std::vector<Mark> points = song_points(grid, length);
  const double level = median_bar(energy, grid, points);
  const long ending = own_ending(energy, grid, points, length, level);
  const Index song_end = std::min(length, samples_of(grid.music_end + TAIL_S));
  const Index needed = samples_of(double(STORED) / RATE * (1 + MAX_STRETCH) + 2 * LONGEST_BAR_S);
  Plan plan;
  plan.sound = described(grid);
  std::vector<Span> body = {{0, length, 0, false}};
  if (!once && length < needed) {
    std::size_t from = 0, to = points.size() - 1;
    while (from + 1 < points.size() &&
           (points[from].bar < 0 || energy.mean(points[from].at, points[from + 1].at) < LOUD_BAR * level))
      ++from;
    if (ending >= 0) {
      to = static_cast<std::size_t>(ending);
    } else {
      while (to > 0 && points[to].at > samples_of(grid.music_end + END_SLACK_S)) --to;
    }
    if (to >= from + 2 * PHRASE_BARS[0]) {
      while ((to - from) % PHRASE_BARS[0] != 0) ++from;
    }
    Index a = points[std::min(from, to)].at, b = points[to].at;
    if (b - a < samples_of(MIN_LOOP_S)) {
      a = 0;
      b = length;
    }
    body = {{0, b, 0, false}};
    while (body.back().end() < needed) body.push_back({a, b, body.back().end(), false});
  }
  const std::vector<Mark> marks = marks_in(body, points);
  const Profile profile(unroll(song, body));
  const Index trim_most = std::max<Index>(0, samples_of(grid.music_start - TAIL_S));
  const Repeat repeat = choose_repeat(marks, profile, bar, bar, trim_most);
  plan.speed = repeat.speed;
  // The body's place at the play list's end.
  const Index capacity = static_cast<Index>(repeat.speed * double(STORED)) - repeat.shift;
  Index cut = capacity;
  std::vector<Span> tail;
  if (body.size() == 1 && song_end <= capacity) {
    cut = song_end;  // heard to its end
  } else if (ending >= 0) {
    // The song's own ending, joined to on the latest bar line that leaves room for it, keeping
    // in step with its phrases where one of the last four bars can.
    const Mark& e = points[static_cast<std::size_t>(ending)];
    const Index room = capacity - (song_end - e.at);
    const Mark* join = nullptr;
    for (const Mark& m : marks) {
      if (m.at < repeat.b.at || m.at > room) continue;
      if (join == nullptr || modulo(m.bar - e.bar, PHRASE_BARS[0]) == 0 || m.at - join->at > PHRASE_BARS[0] * bar)
        join = &m;
    }
    if (join != nullptr) {
      cut = join->at;
      tail.push_back({e.at, song_end, 0, false});
    }
  }
  if (tail.empty() && cut == capacity) {
    // A fade onto the latest bar line before the end.
    const Index fade_length = samples_of(std::clamp(FADE_BARS * grid.bar_seconds(), MIN_FADE_S, MAX_FADE_S));
    for (const Mark& m : marks) {
      if (m.at > repeat.b.at + fade_length && m.at <= capacity) cut = m.at;
    }
    plan.fade_to = static_cast<Index>(double(cut + repeat.shift) / repeat.speed);
    plan.fade_from = plan.fade_to - static_cast<Index>(double(fade_length) / repeat.speed);
    plan.pulse = samples_of(grid.beat_seconds / 2 / repeat.speed);
  }
  // The unrolled song: rest or the lead-in cut, the body to its end, the ending, then rest.
  if (repeat.shift > 0) plan.spans.push_back({0, repeat.shift, 0, true});
  for (Span s : cut_at(body, cut)) {
    s.at += repeat.shift;
    if (s.at < 0) {
      s.from -= s.at;
      s.at = 0;
    }
    if (s.to > s.from) plan.spans.push_back(s);
  }
  for (Span s : tail) {
    s.at = plan.spans.back().end();
    plan.spans.push_back(s);
  }
  const Index end = plan.spans.back().end(), last = static_cast<Index>(repeat.speed * double(STORED)) + bar;
  if (end < last) plan.spans.push_back({end, last, end, true});
  plan.ends_in_rest = true;
  return plan;
}

// Body samples [x, y) placed at `at`, as spans of the song.
void place(std::vector<Span>& spans, const std::vector<Span>& body, Index x, Index y, Index at) {
  for (const Span& s : body) {
    const Index from = std::max(x, s.at), to = std::min(y, s.end());
    if (to > from) spans.push_back({s.from + from - s.at, s.from + to - s.at, at + from - x, false});
  }
}

// The plan of a sound with no steady beat (speech, a pad): at its own speed, for it has no
// tempo to keep to its neighbours', looped whole from its first sound to its last when short.
// Each block edge that the repeat of block 2 makes a join of falls in a pause at most
// MOST_REST_S before it (the pair whose longer rest is the shortest), the time to the edge rest; the end falls in the
// latest pause before the play list's end, then rest. With no pause in reach, the edge falls where it must.
Plan pause_plan(const std::vector<float>& song, const BeatGrid& grid, bool once) {
  const auto length = static_cast<Index>(song.size());
  const std::vector<Mark> points = song_points(grid, length);
  Plan plan;
  plan.sound = described(grid);
  std::vector<Span> body = {{0, length, 0, false}};
  if (!once && length < STORED) {
    const Index a = points.front().at, b = points.back().at;
    body = {{0, b, 0, false}};
    while (body.back().end() < STORED) body.push_back({a, b, body.back().end(), false});
  }
  const std::vector<Mark> marks = marks_in(body, points);
  const Index body_end = body.back().end();
  // The latest pause at most `most_rest` before `wanted`, or `wanted` itself when there is none.
  auto pause_before = [&](Index wanted, Index most_rest) {
    Index found = -1;
    for (const Mark& m : marks)
      if (m.at <= wanted && m.at >= wanted - most_rest) found = m.at;
    return found;
  };
  // Block 2's two ends: the pair of pauses whose longer rest is the shortest; with none, its
  // own edges.
  const Index rest = samples_of(MOST_REST_S), loop = REPEAT_TO - REPEAT_FROM;
  Index p1 = REPEAT_FROM, p2 = std::min(REPEAT_TO, body_end), longest = -1;
  for (const Mark& a : marks) {
    if (a.at < REPEAT_FROM - rest || a.at > REPEAT_FROM) continue;
    const Index b = pause_before(a.at + loop, rest);
    if (b < 0) continue;
    if (const Index worst = std::max(REPEAT_FROM - a.at, a.at + loop - b); longest < 0 || worst < longest) {
      longest = worst;
      p1 = a.at;
      p2 = b;
    }
  }
  const Index p3 = std::max(p2, pause_before(p2 + STORED - REPEAT_TO, STORED));
  place(plan.spans, body, 0, p1, 0);
  place(plan.spans, body, p1, p2, REPEAT_FROM);
  place(plan.spans, body, p2, p3, REPEAT_TO);
  // The rests between, in the order they are heard.
  std::vector<Span> all;
  for (const Span& s : plan.spans) {
    const Index end = all.empty() ? 0 : all.back().end();
    if (s.at > end) all.push_back({end, s.at, end, true});
    all.push_back(s);
  }
  if (all.empty() || all.back().end() < STORED) {
    const Index end = all.empty() ? 0 : all.back().end();
    all.push_back({end, STORED, end, true});
  }
  plan.spans = std::move(all);
  plan.ends_in_rest = true;
  return plan;
}

// A short sound with a beat to keep: the whole of it, over and over, the last time faded.
Plan whole_loop_plan(const std::vector<float>& song) {
  const auto length = static_cast<Index>(song.size());
  const Index needed = samples_of(double(STORED) / RATE * (1 + 2 * MAX_STRETCH)) + length;
  Plan plan;
  plan.sound = "a short sound: looped whole";
  std::vector<Span> body;
  for (Index at = 0; at < needed; at += length) body.push_back({0, length, at, false});
  const std::vector<Mark> marks = marks_in(body, {{0, NO_BAR}});
  const Repeat repeat = choose_repeat(marks, Profile(unroll(song, body)), length, length, 0);
  plan.speed = repeat.speed;
  const Index capacity = static_cast<Index>(repeat.speed * double(STORED)) - repeat.shift;
  Index cut = capacity;
  for (const Mark& m : marks)
    if (m.at > repeat.b.at && m.at <= capacity) cut = m.at;
  plan.fade_to = static_cast<Index>(double(cut + repeat.shift) / repeat.speed);
  plan.fade_from = plan.fade_to -
                   static_cast<Index>(std::clamp(double(length) / RATE, MIN_FADE_S, MAX_FADE_S) * RATE / repeat.speed);
  plan.pulse = samples_of(SHORT_PULSE_S / repeat.speed);
  if (repeat.shift > 0) plan.spans.push_back({0, repeat.shift, 0, true});
  for (Span s : cut_at(body, cut)) {
    s.at += repeat.shift;
    plan.spans.push_back(s);
  }
  const Index end = plan.spans.back().end(), last = static_cast<Index>(repeat.speed * double(STORED)) + length;
  if (end < last) plan.spans.push_back({end, last, end, true});
  plan.ends_in_rest = true;
  return plan;
}

// The stored samples from the plan: the unrolled song stretched onto the blocks, with the
// joins that the repeat of block 2 makes crossfaded within the blocks themselves.
std::vector<float> render(const std::vector<float>& song, const Plan& plan) {
  // Knots at block 2's edges, where the repeat joins: the stretch is in step there.
  const std::vector<StretchKnot> knots = {{0, 0},
                                          {double(REPEAT_FROM), plan.speed * double(REPEAT_FROM)},
                                          {double(REPEAT_TO), plan.speed * double(REPEAT_TO)},
                                          {double(STORED), plan.speed * double(STORED)}};
  std::vector<float> y = plan.speed == 1 ? unroll(song, plan.spans) : stretch(unroll(song, plan.spans), knots, STORED);
  y.resize(static_cast<std::size_t>(STORED), 0.0f);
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
  // The fade: the level falls evenly in dB, which the one-bit line plays only a little way down,
  // and each half beat sounds for less of its length, falling evenly to nothing, the rest of
  // it rest, which the line plays as it is. Measured on the preview, 10 dB down half a
  // second before the end, at rest for the last half beat.
  const Index edge = samples_of(GATE_EDGE_S);
  for (Index i = std::max<Index>(0, plan.fade_from); i < std::min(plan.fade_to, STORED); ++i) {
    const double done = double(i - plan.fade_from) / double(plan.fade_to - plan.fade_from);
    const double open = double(plan.pulse) * (1 - done);
    const double into = double((plan.fade_to - i) % plan.pulse == 0 ? 0 : plan.pulse - (plan.fade_to - i) % plan.pulse);
    const double gate = std::clamp(std::min(into, open - into) / double(edge), 0.0, 1.0);
    y[static_cast<std::size_t>(i)] *= static_cast<float>(gate * vexo::math::ten_to(-FADE_DEPTH_DB * done / 20));
  }
  if (plan.fade_to > plan.fade_from) std::fill(y.begin() + std::clamp<Index>(plan.fade_to, 0, STORED), y.end(), 0.0f);
  return y;
}

double speed_of(const HeardPiece& p) { return (p.song_to - p.song_from) * p.times / (p.heard_to - p.heard_from); }

// What is heard, play by play, from the plan: each play's stored samples mapped onto the
// unrolled song and split where its spans meet.
std::vector<HeardPiece> heard_pieces(const Plan& plan, bool fades, double song_offset_s) {
  std::vector<HeardPiece> pieces;
  double heard = 0, heard_up_to = -HUGE_VAL;
  auto unrolled_at = [&](double stored) { return stored * plan.speed; };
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
      // A sliver of a sample or so, where a span ends a rounding away from a block's edge, is
      // heard as part of the piece before it.
      if (to - from < 1.5 && !pieces.empty()) {
        pieces.back().heard_to = piece.heard_to;
        continue;
      }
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
  std::vector<HeardPiece> counted;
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
  const double music = grid.music_end - grid.music_start;
  const bool short_sound = music < std::max(SHORT_S, grid.has_beat() ? 2 * grid.bar_seconds() : 0.0);
  // A short sound that dies away by itself is heard once (a chime looped would nag); so is a
  // song that block 1 holds whole, with the Once arrangement; a sound of less music than a
  // beat is silence or a click, which looped would buzz.
  const Energy energy(source);
  const Index end = samples_of(grid.music_end), quarter = samples_of(0.25);
  double loudest = 0;
  for (Index at = samples_of(grid.music_start); at < end; at += quarter / 4)
    loudest = std::max(loudest, energy.mean(at, at + quarter));
  const bool dies_away =
      length - end > samples_of(END_SLACK_S) || energy.mean(end - quarter, end) < ENDED_DROP * loudest;
  const bool as_it_is = how == Arrangement::Straight || (how == Arrangement::Once && length <= REPEAT_FROM) ||
                        music < MIN_LOOP_S || (short_sound && (how == Arrangement::Once || dies_away));
  if (as_it_is) {
    Plan plan;
    plan.spans = {{0, std::min(length, STORED), 0, false}};
    if (length < STORED) plan.spans.push_back({length, STORED, length, true});
    if (how != Arrangement::Straight)
      plan.sound = short_sound ? "a short sound: played once, then rest" : "played once, then rest";
    result.fit = fit_to_length(source, static_cast<std::size_t>(STORED), RATE);
    result.stored = std::move(source);
    result.timeline = {plan.sound, heard_pieces(plan, result.fit.cut > 0, song_offset_s)};
    return result;
  }
  const bool once = how == Arrangement::Once;
  const Plan plan = short_sound       ? whole_loop_plan(source)
                    : grid.has_beat() ? music_plan(source, grid, once)
                                      : pause_plan(source, grid, once);
  result.stored = render(source, plan);
  result.timeline = {plan.sound, heard_pieces(plan, plan.fade_to > plan.fade_from, song_offset_s)};
  return result;
}

std::vector<std::string> timeline_lines(const Timeline& timeline) {
  std::vector<std::string> lines;
  if (!timeline.sound.empty()) lines.push_back(timeline.sound);
  for (const HeardPiece& p : timeline.pieces) {
    std::string line = clock(p.heard_from) + "\u2013" + clock(p.heard_to);
    if (p.silent) {
      // A rest of less than half a second, bringing the song onto the blocks' bars, is no line.
      if (p.heard_to - p.heard_from >= SHORTEST_REST_LINE_S) lines.push_back(line + " silence");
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
