// Songs of known grid and the arrangement's measures: see made_songs.hpp.
#include "made_songs.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "compose/render.hpp"
#include "encode/core/recording_layout.hpp"
#include "encode/files/audio_file.hpp"
#include "support/shell_quoted.hpp"
#include "support/temp_folder.hpp"

namespace vexo::encode::testing {
namespace {

// The lead's notes (MIDI), one per bar in turn; none another's octave.
constexpr std::array<int, 8> LEAD = {72, 74, 76, 77, 79, 81, 83, 73};
// The bass takes three notes in turn against the lead's eight, so the same pair of notes comes
// back only after 24 bars.
constexpr std::array<int, 3> BASS = {45, 48, 52};
constexpr int STAB = 66;  // no harmonic of it is a lead note
// The last chord rings this long.
constexpr double RING_S = 3;

using compose::Drum;
using compose::drum_bit;

compose::Voice tone_voice(const char* name, double duty, double gain, double release) {
  compose::Voice v;
  v.name = name;
  v.kind = compose::VoiceKind::Tone;
  v.gain = gain;
  v.sound.duty = duty;
  v.sound.release = release;
  return v;
}

void add(compose::Voice& v, double start, double length, int pitch) {
  compose::Note n;
  n.start = start;
  n.length = length;
  n.pitches = {pitch};
  v.notes.push_back(n);
}

// Strikes that start together share one note, their drum bits joined. Only the last note is
// compared, so hits have to be added in time order.
void hit(compose::Voice& v, double start, std::uint8_t drums) {
  if (!v.notes.empty() && std::abs(v.notes.back().start - start) < 1e-9) {
    v.notes.back().drums |= drums;
    return;
  }
  compose::Note n;
  n.start = start;
  n.length = 0.05;
  n.drums = drums;
  v.notes.push_back(n);
}

double interpolated(const std::vector<double>& beats, double n) {
  const auto last = static_cast<double>(beats.size() - 1);
  if (n <= 0) return beats[0] + n * (beats[1] - beats[0]);
  if (n >= last) return beats.back() + (n - last) * (beats.back() - beats[beats.size() - 2]);
  const auto i = static_cast<std::size_t>(n);
  return beats[i] + (n - double(i)) * (beats[i + 1] - beats[i]);
}

// The beat number (fractional) at `t` seconds.
double beat_number(const std::vector<double>& beats, double t) {
  // Also takes times before the first beat, which come out negative.
  if (t <= beats[1]) return (t - beats[0]) / (beats[1] - beats[0]);
  if (t >= beats[beats.size() - 2])
    return double(beats.size() - 2) + (t - beats[beats.size() - 2]) / (beats.back() - beats[beats.size() - 2]);
  // upper_bound finds the first beat later than `t`, so the one before it is the beat `t` lies in.
  // The returns above keep both i and i + 1 inside the list.
  const auto i = static_cast<std::size_t>(std::upper_bound(beats.begin(), beats.end(), t) - beats.begin()) - 1;
  return double(i) + (t - beats[i]) / (beats[i + 1] - beats[i]);
}

}  // namespace

// groove() keeps whole bars and one beat more, so stepping by bars lands on the closing line as
// well. A song without beats gives no lines.
std::vector<double> MadeSong::bar_lines() const {
  std::vector<double> lines;
  for (std::size_t i = 0; i < beats.size(); i += static_cast<std::size_t>(beats_per_bar)) lines.push_back(beats[i]);
  return lines;
}

// Lays the beat grid first, then writes every voice onto it, renders the score and fades the
// result in. The grid in `beats` is thus the one the notes were placed by, not one measured from
// the sound.
MadeSong groove(const Groove& g) {
  MadeSong song;
  song.name = g.name;
  song.beats_per_bar = g.meter.beats_per_bar;
  // A cut-off song is written 4 s past its length, so the music is still going when the samples
  // end. Otherwise half a second is left free, and the last chord's ring before that: 110 s with a
  // last hit puts the closing bar line at 106.5 s or earlier.
  const double music_to = g.cut_off ? g.seconds + 4 : g.seconds - (g.last_hit ? RING_S + 0.5 : 0.5);
  // Without a `bpm_after` the tempo is steady; otherwise it moves in a straight line over the
  // ramp. From 90 to 110 over 40 to 80 s, it is 100 at 60 s.
  auto bpm_at = [&](double t) {
    if (g.bpm_after <= 0 || t <= g.ramp_from) return g.bpm;
    if (t >= g.ramp_to) return g.bpm_after;
    return g.bpm + (g.bpm_after - g.bpm) * (t - g.ramp_from) / (g.ramp_to - g.ramp_from);
  };
  // Whole bars up to the music's end, and the bar line after the last.
  std::vector<double> beats;
  // Each beat's length comes from the tempo at its own start, so in a ramp neighbouring beats
  // differ slightly.
  for (double t = g.lead_in_s; t <= music_to; t += 60 / bpm_at(t)) beats.push_back(t);
  // Eleven beats in 4/4 become nine: two whole bars and the closing line. At least one beat must
  // be there, as the size is unsigned and one is taken from it.
  beats.resize((beats.size() - 1) / static_cast<std::size_t>(song.beats_per_bar) *
                   static_cast<std::size_t>(song.beats_per_bar) +
               1);
  compose::Score score;
  score.length = g.seconds;
  compose::Voice lead = tone_voice("lead", 0.25, 0.35, 0.04), bass = tone_voice("bass", 0.5, 0.3, 0.004),
                 stab = tone_voice("stab", 0.5, 0.15, 0.03), kit;
  kit.name = "drums";
  kit.kind = compose::VoiceKind::Kit;
  kit.gain = 0.4;
  bass.sound.gap = 0;
  const auto per_bar = static_cast<std::size_t>(song.beats_per_bar);
  // The division is exact after the resize above, so the last bar can read its closing line at
  // beats[(bar + 1) * per_bar].
  const std::size_t bars = (beats.size() - 1) / per_bar;
  for (std::size_t bar = 0; bar < bars; ++bar) {
    const double from = beats[bar * per_bar], to = beats[(bar + 1) * per_bar];
    add(lead, from, to - from, LEAD[bar % LEAD.size()]);
    if (g.bass) add(bass, from, to - from, BASS[bar % BASS.size()]);
    for (std::size_t b = 0; b < per_bar; ++b) {
      const double at = beats[bar * per_bar + b], next = beats[bar * per_bar + b + 1];
      std::uint8_t drums = drum_bit(Drum::HatClosed);
      // The crash on every fourth bar marks the phrases that the test expects block 2's repeat to
      // keep in step.
      if (b == 0) drums |= drum_bit(Drum::Kick) | (bar % 4 == 0 ? drum_bit(Drum::Crash) : 0);
      // The back beat: the snare on the bar's even beats (2 and 4, or 2 of 2/4 and 6/8); in
      // three, a chord on each beat after the first instead.
      if (song.beats_per_bar != 3 && b % 2 == 1) drums |= drum_bit(Drum::Snare);
      if (song.beats_per_bar == 3 && b > 0) add(stab, at, (next - at) * 0.4, STAB);
      hit(kit, at, drums);
      // Starts at 1 because the beat's own hat is already in `drums`. With three eighths to a
      // beat, hats fall at one and two thirds of it.
      for (int e = 1; e < g.meter.eighths_per_beat; ++e)
        hit(kit, at + (next - at) * e / g.meter.eighths_per_beat, drum_bit(Drum::HatClosed));
    }
  }
  // Nothing is struck on the closing bar line unless there is a last hit, which sets its own end
  // below.
  song.sound_end = beats.back() + 0.05;
  if (g.last_hit) {
    const double at = beats.back();
    add(lead, at, RING_S, LEAD[0]);
    if (g.bass) add(bass, at, RING_S, BASS[0]);
    add(stab, at, RING_S, STAB);
    hit(kit, at, drum_bit(Drum::Kick) | drum_bit(Drum::Crash));
    song.sound_end = at + RING_S;
  }
  score.voices = {lead, bass, stab, kit};
  song.samples = compose::render_score(score, MADE_RATE_HZ);
  // The gain rises in a straight line from 0, so a 30 s fade is at half after 15 s. The loop is
  // skipped without a fade, which also keeps the division from meeting a zero.
  for (std::size_t i = 0; i < song.samples.size() && g.fade_in_s > 0; ++i)
    song.samples[i] *= static_cast<float>(std::min(1.0, double(i) / MADE_RATE_HZ / g.fade_in_s));
  song.beats = std::move(beats);
  return song;
}

// Wraps around as groove() does when it picks the notes, so bar 8 sounds like bar 0.
double lead_hz(std::size_t bar) { return compose::pitch_frequency(LEAD[bar % LEAD.size()]); }

// Sums four decaying sines whose ratios are not whole numbers. `beats` stays empty, which marks a
// sound with no beat.
MadeSong chime(double seconds) {
  MadeSong song;
  song.name = "chime";
  song.samples.assign(static_cast<std::size_t>(seconds * MADE_RATE_HZ), 0.0f);
  constexpr std::array<double, 4> PARTIALS = {1, 2.76, 5.4, 8.93};
  for (std::size_t i = 0; i < song.samples.size(); ++i) {
    const double t = double(i) / MADE_RATE_HZ;
    double v = 0;
    for (std::size_t p = 0; p < PARTIALS.size(); ++p) {
      // Each partial 60 dB down by the end, the higher ones sooner.
      const double decay = 6.9 / (seconds / (1 + 0.5 * double(p)));
      v += 0.25 / double(p + 1) * std::exp(-decay * t) * std::sin(2 * std::numbers::pi * 660 * PARTIALS[p] * t);
    }
    song.samples[i] = static_cast<float>(v * std::min(1.0, t / 0.002));
  }
  song.sound_end = seconds;
  return song;
}

std::optional<MadeSong> speech(double seconds, const std::string& voice) {
  // Sentences made from small word lists, none the same as another.
  static constexpr std::array<const char*, 9> WHO = {"the old miller",     "a tall sailor",   "my neighbour",
                                                     "the youngest baker", "a quiet teacher", "the ferry captain",
                                                     "our postman",        "the gardener",    "a travelling painter"};
  static constexpr std::array<const char*, 7> DID = {"carried", "painted", "forgot", "mended",
                                                     "counted", "found",   "sold"};
  static constexpr std::array<const char*, 8> WHAT = {
      "seven baskets of apples", "a broken lantern",    "the blue umbrella", "every letter in the drawer",
      "two silver spoons",       "a map of the valley", "the kitchen clock", "a crate of oranges"};
  static constexpr std::array<const char*, 6> WHEN = {"before the rain came",    "on a windy Tuesday",
                                                      "after the market closed", "while the kettle boiled",
                                                      "late in the evening",     "when the bells rang"};
  // The text is put between single quotes in the command below, so the word lists must hold no
  // apostrophe.
  std::string text;
  // About two and a half words a second.
  const auto sentences = static_cast<std::size_t>(seconds * 2.5 / 10);
  // The steps 3 and 5 share no factor with 7 and 8, so those lists are used in full. A step of 2
  // through six entries would reach only three of them; adding n / 6 moves on to the others from
  // the seventh sentence.
  for (std::size_t n = 0; n < sentences; ++n)
    text += std::string(WHO[n % WHO.size()]) + " " + DID[(n * 3) % DID.size()] + " " + WHAT[(n * 5) % WHAT.size()] +
            " " + WHEN[(n * 2 + n / 6) % WHEN.size()] + ". ";
  const vexo::test::TempFolder folder("vexo-speech");
  const auto spoken = folder / "spoken.wav", made = folder / "speech.wav";
  const std::string quiet = " >/dev/null 2>&1";
  // sox runs only once espeak-ng has succeeded, and brings its file to MADE_RATE_HZ, the rate that
  // seconds() counts by. -R keeps sox's dither the same from run to run.
  if (std::system(
          ("espeak-ng -v " + voice + " -s 150 -w " + vexo::test::shell_quoted(spoken) + " '" + text + "'" + quiet)
              .c_str()) != 0 ||
      std::system(("sox -R " + vexo::test::shell_quoted(spoken) + " -r " + std::to_string(MADE_RATE_HZ) + " " +
                   vexo::test::shell_quoted(made) + quiet)
                      .c_str()) != 0)
    return std::nullopt;
  MadeSong song;
  song.name = "speech";
  song.samples = read_mono(made).samples;
  song.sound_end = song.seconds();
  return song;
}

// Shares the heard time evenly: a piece heard three times from 10 to 16 s becomes 10 to 12, 12 to
// 14 and 14 to 16. The song times stay the same in each.
std::vector<HeardPiece> one_by_one(const std::vector<HeardPiece>& pieces) {
  std::vector<HeardPiece> each;
  for (const HeardPiece& p : pieces) {
    const double span = (p.heard_to - p.heard_from) / p.times;
    for (int n = 0; n < p.times; ++n) {
      HeardPiece one = p;
      one.times = 1;
      one.heard_from = p.heard_from + n * span;
      // The last one takes the piece's own end, so rounding leaves no gap before the next piece.
      one.heard_to = n + 1 == p.times ? p.heard_to : one.heard_from + span;
      each.push_back(one);
    }
  }
  return each;
}

// Works on single hearings, so a loop's every return counts: song 8 to 16 s heard twice gives a
// join from 16 to 8.
std::vector<Join> joins_of(const std::vector<HeardPiece>& timeline) {
  const std::vector<HeardPiece> t = one_by_one(timeline);
  const double block1 = double(BLOCK_BYTES[0] * BITS_PER_BYTE) / TICK_RATE_HZ;
  const double block2 = double(BLOCK_BYTES[1] * BITS_PER_BYTE) / TICK_RATE_HZ;
  std::vector<Join> joins;
  const HeardPiece* last = nullptr;
  bool rested = false;
  for (const HeardPiece& p : t) {
    if (p.silent) {
      rested = true;
      continue;
    }
    // After a rest it is a join even where the song goes on from the same place; otherwise a jump
    // of up to 1 ms is let pass.
    if (last != nullptr && (rested || std::abs(p.song_from - last->song_to) > 0.001))
      joins.push_back({p.heard_from, last->song_to, p.song_from});
    // Block 3 follows block 2's second hearing, which leads into block 2's start.
    if (last != nullptr && std::abs(p.heard_from - (block1 + block2)) < 1e-6)
      joins.push_back({block1 + 2 * block2, last->song_to, p.song_from});
    last = &p;
    rested = false;
  }
  return joins;
}

// With no lines the result is HUGE_VAL, so a check against an upper limit fails rather than
// passes.
double off_lines(const std::vector<double>& lines, double t) {
  double nearest = HUGE_VAL;
  for (double line : lines) nearest = std::min(nearest, std::abs(line - t));
  return nearest;
}

// A jump by whole beats gives 0, whichever way it goes. With half-second beats, going from beat 16
// to beat 8.1 moves -7.9 beats, a tenth off the grid, so 0.05 s. The beat's length is taken around
// `after`, which matters when the tempo changes.
double beat_shift(const MadeSong& song, const Join& join) {
  const double moved = beat_number(song.beats, join.after) - beat_number(song.beats, join.before);
  const double part = moved - std::round(moved);
  const double n = beat_number(song.beats, join.after);
  return std::abs(part) * (interpolated(song.beats, n + 0.5) - interpolated(song.beats, n - 0.5));
}

double largest_speed_step(const std::vector<HeardPiece>& pieces) {
  double largest = 0, last = 0;
  for (const HeardPiece& p : pieces) {
    if (p.silent) continue;
    // Song seconds per heard second; the song's span counts once for each time it is heard. Going
    // from 1.00 to 1.02 is a step of 0.02, and pieces on either side of a rest are compared too.
    const double speed = (p.song_to - p.song_from) * p.times / (p.heard_to - p.heard_from);
    if (last > 0) largest = std::max(largest, std::abs(speed / last - 1));
    last = speed;
  }
  return largest;
}

double song_end_heard(const std::vector<HeardPiece>& pieces) {
  for (auto p = pieces.rbegin(); p != pieces.rend(); ++p)
    if (!p->silent) return p->song_to;
  return 0;
}

// The span is cut to the samples there are, so near an edge the mean covers fewer of them. An
// empty span gives 0.
double level(const std::vector<float>& samples, double rate_hz, double from, double to) {
  const auto a = static_cast<std::size_t>(std::clamp(from * rate_hz, 0.0, double(samples.size())));
  const auto b = static_cast<std::size_t>(std::clamp(to * rate_hz, 0.0, double(samples.size())));
  double sum = 0;
  for (std::size_t i = a; i < b; ++i) sum += double(samples[i]) * samples[i];
  return b > a ? std::sqrt(sum / double(b - a)) : 0.0;
}

double off_pause(const MadeSong& song, double t) {
  constexpr double WINDOW_S = 0.040, HOP_S = 0.010;
  // Before the sound's first sound and after its last lies no word.
  float peak = 0;
  for (float v : song.samples) peak = std::max(peak, std::abs(v));
  // Sound counts as heard above a hundredth of the peak, 40 dB down.
  const auto heard = [&](float v) { return std::abs(v) > 0.01f * peak; };
  const auto first = std::find_if(song.samples.begin(), song.samples.end(), heard);
  // Searched from the back, so its distance from rbegin() is the number of quiet samples at the
  // end.
  const auto last = std::find_if(song.samples.rbegin(), song.samples.rend(), heard);
  if (t * MADE_RATE_HZ <= double(first - song.samples.begin()) ||
      t * MADE_RATE_HZ >= double(song.samples.size()) - double(last - song.samples.rbegin()))
    return 0;
  double nearest = HUGE_VAL;
  // Looks 3 s to either side in 10 ms steps; when no pause is found there, the result stays
  // HUGE_VAL.
  for (double at = std::max(0.0, t - 3); at < std::min(song.seconds(), t + 3); at += HOP_S) {
    const double here = level(song.samples, MADE_RATE_HZ, at - WINDOW_S / 2, at + WINDOW_S / 2);
    const double around = level(song.samples, MADE_RATE_HZ, at - 1.5, at + 1.5);
    // Half the window is taken off, so a time inside a quiet window gives 0, and one 50 ms from
    // its middle gives 30 ms.
    if (here < around / 10) nearest = std::min(nearest, std::max(0.0, std::abs(at - t) - WINDOW_S / 2));
  }
  return nearest;
}

}  // namespace vexo::encode::testing
