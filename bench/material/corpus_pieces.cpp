// The corpus's MIDI pieces. Each is a few bars of one texture long enough for a clip; the
// seed picks the progression and draws the tunes, the rest of the variation sets tempo, key
// and which of the kind's two line-ups plays.
#include "material/corpus_pieces.hpp"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace vexo::encode {
namespace {

// Writes each piece bar by bar into a Score: a progression is picked first, then every bar takes
// its chord from it by bar number modulo 4 and lays notes at ticks counted from the start of the
// piece. All chance comes from the Score's one Dice, seeded by the variation, so the same
// variation gives the same piece. That makes the order of calls part of the result: one more note
// or one draw fewer changes what follows it, and with it the clip's digest. Tunes move in scale
// degrees through a TuneLine, while basses and chords are folded into fixed key ranges.
constexpr int BEAT = MIDI_TICKS_PER_BEAT;
constexpr int EIGHTH = BEAT / 2;
constexpr int SIXTEENTH = BEAT / 4;
// These are whole-number divisions, and the hip-hop swing also takes a third of a sixteenth, so
// the rhythms are exact only if a beat's ticks divide by 12.
constexpr int SWUNG_OFFBEAT = 2 * BEAT / 3;  // the second of two swung eighths

// General MIDI drum keys and kits (programs on the drum channel).
constexpr int KICK = 36, SIDE_STICK = 37, SNARE = 38, CLAP = 39, CLOSED_HAT = 42, PEDAL_HAT = 44, OPEN_HAT = 46,
              CRASH = 49, RIDE = 51;
constexpr int STANDARD_KIT = 0, POWER_KIT = 16, TR808_KIT = 25, JAZZ_KIT = 32, BRUSH_KIT = 40;

constexpr int EXPRESSION = 11, SUSTAIN_PEDAL = 64;

// A piece being written: its notes' velocities a little uneven, as players' are.
class Score {
 public:
  // `programs` pairs a channel with its program number. Nothing is drawn here, so the first draw
  // of a piece is its progression.
  Score(const Variation& v, std::vector<std::pair<int, int>> programs) : dice(v.seed) {
    piece.beats_per_minute = v.beats_per_minute;
    piece.programs = std::move(programs);
  }
  void note(int tick, int length, int channel, int key, int velocity) {
    // Shifts the velocity by -4 to +4, so 34 comes out as 30 to 38. The floor is 1 because MIDI
    // reads a note-on with velocity 0 as a note-off. Every note costs one draw, so adding one
    // anywhere shifts all later choices.
    piece.notes.push_back({tick, length, channel, key, std::clamp(velocity + dice.below(9) - 4, 1, 127)});
  }
  void chord(int tick, int length, int channel, const std::vector<int>& keys, int velocity) {
    for (const int key : keys) note(tick, length, channel, key, velocity);
  }
  void control(int tick, int channel, int controller, int value) {
    piece.controls.push_back({tick, channel, controller, value});
  }
  // The sustain pedal down just after `from` and up just before `to`.
  void pedal(int from, int to, int channel) {
    // When one bar's pedal follows another's, it is up from 2 ticks before the bar line to 2
    // after. In that gap the old harmony is damped, and the new bar's first notes are still held
    // when the pedal goes down again.
    control(from + 2, channel, SUSTAIN_PEDAL, 127);
    control(to - 2, channel, SUSTAIN_PEDAL, 0);
  }
  Progression pick(std::initializer_list<Progression> table) {
    // Returns a copy, because the table's storage ends with the call.
    return *(table.begin() + dice.below(int(table.size())));
  }

  Piece piece;
  Dice dice;
};

// The chord's keys moved into [low, low + 12).
std::vector<int> voiced(std::vector<int> keys, int low) {
  // Adding 12 before the second modulo handles keys under `low`: with low 40, key 31 is -9 away,
  // which becomes 3 and gives 43. After the sort the first key is the lowest, not the root: 60,
  // 64, 67 with low 55 becomes 55, 60, 64.
  for (int& key : keys) key = low + ((key - low) % 12 + 12) % 12;
  std::sort(keys.begin(), keys.end());
  return keys;
}

// The lowest key at or above `low` with the degree's pitch class. It serves for any degree:
// callers pass degree + 2 or degree + 4 to stack a third or fifth on a root.
int root_near(const Variation& v, int degree, int low) { return voiced({scale_key(v, degree)}, low)[0]; }

}  // namespace

Piece rock_piece(const Variation& v) {
  Score s(v, {{0, 30}, {1, 29}, {2, 34}, {DRUM_CHANNEL, v.flavour ? POWER_KIT : STANDARD_KIT}});
  const Progression progression = s.pick({{0, 5, 2, 6}, {0, 3, 5, 4}, {0, 6, 5, 6}, {0, 2, 3, 4}});
  // Starts two octaves above the tonic. With tonic 40 in minor, degrees 10 to 20 are keys 57 to
  // 74, which keeps the lead above most of the rhythm guitar.
  TuneLine lead(14, 10, 20);
  const int bars = bars_lasting(v, PIECE_SECONDS, 4);
  for (int bar = 0; bar < bars; ++bar) {
    const int t = bar * 4 * BEAT;
    const int degree = progression[std::size_t(bar % 4)];
    const int root = root_near(v, degree, 40);
    // Root, fifth and octave by fixed semitones. Without a third, the one shape serves major and
    // minor degrees alike; the root lies in 40 to 51.
    const std::vector<int> power = {root, root + 7, root + 12};
    // The fourth bar of each round holds one chord instead of the eighths, which marks the end of
    // the progression.
    if (bar % 4 == 3) {
      s.chord(t, 4 * BEAT - 8, 0, power, 110);
    } else {
      for (int i = 0; i < 8; ++i) s.chord(t + i * EIGHTH, EIGHTH - 6, 0, power, i % 2 ? 78 : 100);
    }
    for (int i = 0; i < 8; ++i) s.note(t + i * EIGHTH, EIGHTH - 4, 2, root - 12, 100);
    // The lead: quarters on the first line-up, eighths on the second, from the second bar.
    const int step = v.flavour ? EIGHTH : BEAT;
    for (int at = 0; bar > 0 && at < 4 * BEAT; at += step) {
      // The rest is drawn before the tune line is asked, so a rest leaves the line where it was
      // and the next note steps on from the last one heard.
      if (s.dice.chance(0.15)) continue;
      s.note(t + at, step - 4, 1, lead.next(s.dice, v, degree, at % BEAT == 0), 92);
    }
    for (int beat = 0; beat < 4; ++beat) {
      const int b = t + beat * BEAT;
      if (beat % 2 == 0) s.note(b, SIXTEENTH, DRUM_CHANNEL, KICK, 112);
      if (beat % 2 == 1) s.note(b, SIXTEENTH, DRUM_CHANNEL, SNARE, 110);
      // The extra kick falls half a beat after the third beat on the first line-up, and after the
      // second beat on the other.
      if (beat == (v.flavour ? 1 : 2)) s.note(b + EIGHTH, SIXTEENTH, DRUM_CHANNEL, KICK, 100);
      s.note(b, SIXTEENTH, DRUM_CHANNEL, v.flavour ? RIDE : CLOSED_HAT, 80);
      if (!v.flavour) s.note(b + EIGHTH, SIXTEENTH, DRUM_CHANNEL, CLOSED_HAT, 64);
    }
    if (bar % 4 == 0) s.note(t, BEAT, DRUM_CHANNEL, CRASH, 100);
  }
  return s.piece;
}

Piece piano_piece(const Variation& v) {
  Score s(v, {{0, 0}});
  const Progression progression = s.pick({{0, 5, 3, 4}, {0, 3, 4, 0}, {0, 2, 5, 4}, {5, 3, 0, 4}});
  TuneLine melody(9, 5, 14);
  const int beats_per_bar = v.flavour ? 4 : 3;
  const int bars = bars_lasting(v, PIECE_SECONDS, beats_per_bar);
  for (int bar = 0; bar < bars; ++bar) {
    const int t = bar * beats_per_bar * BEAT;
    const int degree = progression[std::size_t(bar % 4)];
    // The low bound follows the tonic, so the left hand keeps its distance in any key: tonic 61
    // gives low 44 and puts the tonic chord's root at 49. Third and fifth are then the first ones
    // at or above that root.
    const int root = root_near(v, degree, v.tonic - 17);
    const int third = root_near(v, degree + 2, root), fifth = root_near(v, degree + 4, root);
    if (v.flavour == 0) {
      // A nocturne: the left hand's root, fifth and tenth broken in eighths under the pedal.
      const std::array<int, 6> left = {root, fifth, third + 12, fifth + 12, third + 12, fifth};
      // Six eighths fill the bar's three beats, and each note lasts two eighths, so neighbours
      // overlap even without the pedal.
      for (std::size_t i = 0; i < left.size(); ++i) s.note(t + int(i) * EIGHTH, 2 * EIGHTH, 0, left[i], 48);
      s.pedal(t, t + 3 * BEAT, 0);
      const bool long_first = s.dice.chance(0.5);
      // The first two notes share two beats, either as three eighths and one or as two quarters;
      // the third note takes the last beat in both cases.
      const int first = long_first ? 3 * EIGHTH : BEAT;
      s.note(t, first, 0, melody.next(s.dice, v, degree, true), 76);
      s.note(t + first, 2 * BEAT - first, 0, melody.next(s.dice, v, degree, false), 66);
      s.note(t + 2 * BEAT, BEAT, 0, melody.next(s.dice, v, degree, false), 70);
    } else {
      // A melody in eighths and quarters over an Alberti bass.
      const std::array<int, 4> alberti = {root + 12, fifth + 12, third + 12, fifth + 12};
      for (int i = 0; i < 8; ++i) s.note(t + i * EIGHTH, EIGHTH, 0, alberti[std::size_t(i % 4)], 52);
      for (int at = 0; at < 4 * BEAT;) {
        // Lengths are drawn until the bar is full, so `at` moves by eighths or quarters. A quarter
        // drawn on the last eighth reaches half a beat into the next bar.
        const int length = s.dice.chance(0.6) ? EIGHTH : BEAT;
        const int key = melody.next(s.dice, v, degree, at % (2 * BEAT) == 0);
        s.note(t + at, length - 4, 0, key + 12, 78);
        // A second voice under the tune: it takes the chord's third within `key` to key + 11,
        // while the melody sounds at key + 12, so it is always below.
        if (at % BEAT == 0 && s.dice.chance(0.3)) s.note(t + at, length - 4, 0, root_near(v, degree + 2, key), 60);
        at += length;
      }
    }
  }
  return s.piece;
}

Piece strings_piece(const Variation& v) {
  // Ensemble: strings, violin, cello, contrabass. Orchestra: slow strings, horn, trumpet,
  // timpani, pizzicato.
  Score s(v, v.flavour ? std::vector<std::pair<int, int>>{{0, 49}, {1, 60}, {2, 56}, {3, 47}, {4, 45}}
                       : std::vector<std::pair<int, int>>{{0, 48}, {1, 40}, {2, 42}, {3, 43}});
  const Progression progression = s.pick({{0, 3, 4, 0}, {0, 5, 1, 4}, {0, 4, 5, 3}, {5, 3, 4, 0}});
  TuneLine melody(9, 6, 15);
  // The voices' keys before the first bar. From then on each voice moves to the chord key nearest
  // its last one, which keeps the steps small. In tonic 50 minor, degree 0 takes 55, 60, 64 to 53,
  // 62, 65. Two voices may meet on one key.
  std::vector<int> previous = {55, 60, 64};
  const int bars = bars_lasting(v, PIECE_SECONDS, 4);
  for (int bar = 0; bar < bars; ++bar) {
    const int t = bar * 4 * BEAT;
    const int degree = progression[std::size_t(bar % 4)];
    const std::vector<int> keys = chord_keys(v, degree);
    std::vector<int> chord;
    for (const int voice : previous) chord.push_back(nearest_of(keys, voice));
    previous = chord;
    s.chord(t, 4 * BEAT, 0, chord, v.flavour ? 72 : 64);
    const int bass = root_near(v, degree, 36);
    if (v.flavour == 0) {
      for (int half = 0; half < 2; ++half) {
        // The cello plays the root an octave over the bass, then the first fifth at or above the
        // bass.
        s.note(t + 2 * half * BEAT, 2 * BEAT, 2, half ? root_near(v, degree + 4, bass) : bass + 12, 70);
        // Six ticks longer than its half bar, so each violin note runs into the next one.
        s.note(t + 2 * half * BEAT, 2 * BEAT + 6, 1, melody.next(s.dice, v, degree, half == 0) + 12, 80);
      }
      s.note(t, 4 * BEAT, 3, bass, 66);
    } else {
      // A fanfare: a dotted eighth, a sixteenth and two quarters; then a held note.
      const int key = melody.next(s.dice, v, degree, true);
      if (bar % 2 == 0) {
        s.note(t, 3 * SIXTEENTH, 2, key, 96);
        s.note(t + 3 * SIXTEENTH, SIXTEENTH, 2, melody.next(s.dice, v, degree, false), 88);
        s.note(t + BEAT, BEAT - 8, 2, melody.next(s.dice, v, degree, false), 92);
        s.note(t + 2 * BEAT, 2 * BEAT - 8, 2, melody.next(s.dice, v, degree, true), 96);
      } else {
        s.note(t, 4 * BEAT - 12, 2, key, 84);
      }
      for (int beat = 0; beat < 4; ++beat) {
        // The target alternates between 57 and 59, so the horn repeats a key or moves to a
        // neighbouring chord key.
        s.note(t + beat * BEAT, BEAT - 4, 1, nearest_of(keys, 57 + 2 * (beat % 2)), 70);
        s.note(t + beat * BEAT, EIGHTH, 4, beat % 2 ? root_near(v, degree + 4, bass) : bass, 84);
      }
      // A timpani roll into each bar.
      for (int i = 0; i < 4; ++i)
        s.note(t + 3 * BEAT + i * SIXTEENTH, SIXTEENTH, 3, bass - 12 + 12 * (bass < 43), 60 + 10 * i);
      // Answers the roll before it with a strong stroke on the first beat. A bass under 43 is kept
      // and a higher one drops an octave, 40 staying 40 and 45 becoming 33, so the timpani stay
      // within 31 to 42. The roll uses the same folding, on the bass of its own bar.
      s.note(t, BEAT, 3, bass - 12 + 12 * (bass < 43), 110);
    }
  }
  return s.piece;
}

Piece guitar_piece(const Variation& v) {
  Score s(v, {{0, v.flavour ? 25 : 24}});
  const Progression progression = s.pick({{0, 4, 5, 3}, {0, 3, 0, 4}, {0, 5, 3, 4}, {0, 1, 4, 0}});
  TuneLine melody(9, 7, 12);
  const int bars = bars_lasting(v, PIECE_SECONDS, 4);
  for (int bar = 0; bar < bars; ++bar) {
    const int t = bar * 4 * BEAT;
    const int degree = progression[std::size_t(bar % 4)];
    const int root = root_near(v, degree, 40);
    // The fifth at or above the root, so the thumb's second note is never the lower one.
    const int fifth = root_near(v, degree + 4, root);
    const std::vector<int> keys = chord_keys(v, degree);
    if (v.flavour == 0) {
      // Fingerpicking: the thumb alternates root and fifth on the beats, the fingers take
      // chord keys on the offbeats, and now and then a tune note on a beat.
      for (int beat = 0; beat < 4; ++beat) {
        const int b = t + beat * BEAT;
        s.note(b, BEAT, 0, beat % 2 ? fifth : root, 80);
        // Targets 60, 63, 66 and 60 over the four beats make the fingers climb and return; each
        // note rings a beat and so overlaps the thumb's next one.
        s.note(b + EIGHTH, BEAT, 0, nearest_of(keys, 60 + 3 * (beat % 3)), 62);
        if (s.dice.chance(0.5)) s.note(b, BEAT, 0, melody.next(s.dice, v, degree, beat % 2 == 0), 74);
      }
    } else {
      // Strumming: down, down, up, up, down, up in eighths; a stroke's strings a little apart.
      const std::vector<int> strings = {root, fifth, root + 12, nearest_of(keys, root + 16), fifth + 12, root + 24};
      // One entry per eighth; the zeros let the stroke before them ring on.
      constexpr std::array<int, 8> STROKES = {1, 0, 1, -1, 0, -1, 1, -1};  // 1 down, -1 up, 0 none
      for (int i = 0; i < 8; ++i) {
        if (STROKES[std::size_t(i)] == 0) continue;
        const bool down = STROKES[std::size_t(i)] > 0;
        // A downstroke runs over all six strings from the lowest, an upstroke over the top four
        // from the highest: 5 - k gives strings 5, 4, 3, 2.
        const int count = down ? 6 : 4;
        for (int k = 0; k < count; ++k) {
          const int key = strings[std::size_t(down ? k : 5 - k)];
          // Each string starts 3 ticks after the one before and is shorter by as much, so a
          // stroke's strings all end together.
          s.note(t + i * EIGHTH + 3 * k, 2 * EIGHTH - 3 * k, 0, key, down ? 88 : 68);
        }
      }
    }
  }
  return s.piece;
}

Piece hip_hop_piece(const Variation& v) {
  Score s(v, {{1, v.flavour ? 33 : 39}, {2, v.flavour ? 11 : 4}, {DRUM_CHANNEL, v.flavour ? STANDARD_KIT : TR808_KIT}});
  const Progression progression = s.pick({{0, 5, 3, 4}, {0, 3, 0, 4}, {0, 6, 5, 4}, {0, 0, 5, 6}});
  // Kicks on sixteenth steps, two patterns a bar pair.
  constexpr std::array<std::array<bool, 16>, 2> KICKS = {
      {{1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0}, {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0}}};
  // Swung sixteenths: the second of each pair late.
  auto step_tick = [](int step) { return step * SIXTEENTH + (step % 2 ? SIXTEENTH / 3 : 0); };
  const int bars = bars_lasting(v, PIECE_SECONDS, 4);
  for (int bar = 0; bar < bars; ++bar) {
    const int t = bar * 4 * BEAT;
    const int degree = progression[std::size_t(bar % 4)];
    const int bass = root_near(v, degree, 28);
    const auto& kicks = KICKS[std::size_t(bar % 2)];
    for (int step = 0; step < 16; ++step) {
      const int at = t + step_tick(step);
      if (kicks[std::size_t(step)]) {
        s.note(at, SIXTEENTH, DRUM_CHANNEL, KICK, 118);
        // The bass note starts with the kick and is lengthened until the next kick or the end of
        // the bar. Kicks on steps 0, 7 and 10 give 7, 3 and 6 sixteenths. The bound is tested
        // before the table is read, so step 16 is never looked up.
        int length = SIXTEENTH;
        while (step + length / SIXTEENTH < 16 && !kicks[std::size_t(step + length / SIXTEENTH)]) length += SIXTEENTH;
        // Only the kick on step 10, which both patterns have, may jump up an octave.
        s.note(at, length - 6, 1, bass + (step == 10 ? 12 * s.dice.below(2) : 0), 110);
      }
      if (step == 4 || step == 12) s.note(at, SIXTEENTH, DRUM_CHANNEL, v.flavour ? SNARE : CLAP, 112);
      // Even steps always get a hat and odd ones a quarter of the time. The test stops early on
      // even steps, so only odd ones cost this draw.
      if (step % 2 == 0 || s.dice.chance(0.25))
        s.note(at, SIXTEENTH, DRUM_CHANNEL, step == 14 ? OPEN_HAT : CLOSED_HAT, step % 4 ? 58 : 76);
    }
    // The seventh chord is needed here: the second line-up picks from four keys at random.
    const std::vector<int> chord = voiced(chord_keys(v, degree, true), 55);
    if (v.flavour == 0) {
      s.chord(t, 2 * BEAT - 8, 2, chord, 66);
      s.chord(t + step_tick(11), EIGHTH, 2, chord, 58);
    } else {
      for (int i = 0; i < 3; ++i)
        s.note(t + step_tick(4 * i + 2 * s.dice.below(2)), BEAT, 2, chord[std::size_t(s.dice.below(4))] + 12, 64);
    }
  }
  return s.piece;
}

Piece jazz_piece(const Variation& v) {
  Score s(v, {{0, 0}, {1, 32}, {DRUM_CHANNEL, v.flavour ? JAZZ_KIT : BRUSH_KIT}});
  const Progression progression = s.pick({{1, 4, 0, 5}, {0, 5, 1, 4}, {2, 5, 1, 4}, {0, 3, 1, 4}});
  // Comping: where in the bar the piano strikes, and for how long.
  constexpr std::array<std::array<std::pair<int, int>, 2>, 3> COMPING = {
      {{{{0, BEAT}, {BEAT + SWUNG_OFFBEAT, BEAT}}},
       {{{SWUNG_OFFBEAT, BEAT}, {2 * BEAT, 2 * BEAT}}},
       {{{BEAT, EIGHTH}, {3 * BEAT, BEAT}}}}};
  TuneLine head(9, 6, 14);
  int bass = root_near(v, progression[0], 36);
  const int bars = bars_lasting(v, PIECE_SECONDS, 4);
  for (int bar = 0; bar < bars; ++bar) {
    const int t = bar * 4 * BEAT;
    const int degree = progression[std::size_t(bar % 4)];
    // The seventh must be asked for, since the piano's voicing reads keys[3]. The voicing leaves
    // out root and fifth; the walking bass plays the root on the first beat. Each of its notes is
    // placed in the octave nearest its own target.
    const std::vector<int> keys = chord_keys(v, degree, true);
    // Shell voicing near middle C: third, seventh and ninth.
    const std::vector<int> shell = {nearest_of({keys[1]}, 55), nearest_of({keys[3]}, 60),
                                    nearest_of({scale_key(v, degree + 8)}, 64)};
    for (const auto& [at, length] : COMPING[std::size_t(s.dice.below(int(COMPING.size())))])
      s.chord(t + at, length - 6, 0, shell, 58);
    // Walking bass: the root, two chord or scale keys, and a half step into the next root.
    const int next_root = root_near(v, progression[std::size_t((bar + 1) % 4)], 36);
    bass = root_near(v, degree, 36);
    // The middle notes are the chord keys nearest to 4 and 7 semitones above the root. The last is
    // beside the next bar's root: for 40 it is 41 or 39, whether or not that key is in the scale.
    const std::array<int, 4> walk = {bass, nearest_of(keys, bass + 4), nearest_of(keys, bass + 7),
                                     next_root + (s.dice.chance(0.5) ? 1 : -1)};
    for (int beat = 0; beat < 4; ++beat) s.note(t + beat * BEAT, BEAT - 8, 1, walk[std::size_t(beat)], 86);
    // On the second line-up the piano's right hand plays a head in swung eighths.
    if (v.flavour == 1) {
      for (int beat = 0; beat < 4; ++beat) {
        // Leaves out the whole beat, its offbeat included, and the tune line does not move.
        if (s.dice.chance(0.3)) continue;
        s.note(t + beat * BEAT, SWUNG_OFFBEAT - 4, 0, head.next(s.dice, v, degree, beat % 2 == 0) + 12, 80);
        if (s.dice.chance(0.6))
          s.note(t + beat * BEAT + SWUNG_OFFBEAT, BEAT - SWUNG_OFFBEAT - 2, 0, head.next(s.dice, v, degree, false) + 12,
                 70);
      }
    }
    for (int beat = 0; beat < 4; ++beat) {
      const int b = t + beat * BEAT;
      // With the extra swung stroke after the second and fourth beats, this makes the usual jazz
      // ride pattern, and the pedal hat closes on those same beats.
      s.note(b, EIGHTH, DRUM_CHANNEL, RIDE, beat % 2 ? 82 : 70);
      if (beat % 2 == 1) {
        s.note(b + SWUNG_OFFBEAT, EIGHTH, DRUM_CHANNEL, RIDE, 62);
        s.note(b, EIGHTH, DRUM_CHANNEL, PEDAL_HAT, 70);
      }
      // Soft and a full beat long, one on each beat, for a steady brushed sound under the ride.
      if (v.flavour == 0) s.note(b, BEAT, DRUM_CHANNEL, SNARE, 34);
      if (v.flavour == 1 && s.dice.chance(0.2)) s.note(b + SWUNG_OFFBEAT, EIGHTH, DRUM_CHANNEL, SNARE, 52);
      if (v.flavour == 1) s.note(b, EIGHTH, DRUM_CHANNEL, KICK, 30);
    }
  }
  return s.piece;
}

Piece choir_piece(const Variation& v) {
  // Soprano, alto, tenor and bass on channels 0 to 3.
  const int upper = v.flavour ? 53 : 52;
  Score s(v, {{0, upper}, {1, upper}, {2, 52}, {3, 52}});
  const Progression progression = s.pick({{0, 3, 4, 0}, {0, 5, 3, 4}, {0, 1, 4, 0}, {5, 3, 0, 4}});
  TuneLine soprano(9, 7, 12);
  // Carried from chord to chord, so that alto and tenor move to keys near their last ones; the
  // bass is worked out afresh each time.
  std::array<int, 3> lower = {62, 55, 45};  // alto, tenor, bass
  const int bars = bars_lasting(v, PIECE_SECONDS, 4);
  for (int bar = 0; bar < bars; ++bar) {
    const int t = bar * 4 * BEAT;
    // Two chords a bar: the progression's, then (every other bar) a passing one.
    for (int half = 0; half < 2; ++half) {
      // The passing chord lies three degrees above the bar's own. The sum may pass 6, as 5 + 3
      // does, which scale_key folds into the next octave.
      const int degree = progression[std::size_t(bar % 4)] + (half && bar % 2 ? 3 : 0);
      const std::vector<int> keys = chord_keys(v, degree);
      const int at = t + 2 * half * BEAT;
      const int top = soprano.next(s.dice, v, degree, true) + 12;
      s.note(at, 2 * BEAT - 6, 0, top, 76);
      // Held 3 to 9 semitones under the soprano so that the two never cross: a top of 67 allows 58
      // to 64. The limit comes after the choice of a chord key and wins over it.
      lower[0] = std::clamp(nearest_of(keys, lower[0]), top - 9, top - 3);
      // The target is lowered to at least 3 under the alto before the nearest chord key is looked
      // up, so alto must be settled first.
      lower[1] = nearest_of(keys, std::min(lower[1], lower[0] - 3));
      lower[2] = root_near(v, degree, 40);
      for (std::size_t voice = 0; voice < lower.size(); ++voice)
        s.note(at, 2 * BEAT - 6, int(voice) + 1, lower[voice], 70);
    }
    // Each two bars a phrase that swells and fades.
    for (int i = 0; i < 16; ++i) {
      // Runs from 0 to 31/32 over two bars in sixteenths. The expression value climbs from 70 to
      // 119 at about 0.6 and falls to 73 at the last step, close to where the next phrase begins.
      // All four channels get the same curve.
      const double in_phrase = double((bar % 2) * 16 + i) / 32.0;
      for (int channel = 0; channel < 4; ++channel)
        s.control(t + i * BEAT / 4, channel, EXPRESSION,
                  int(70 + 50 * (in_phrase < 0.6 ? in_phrase / 0.6 : (1 - in_phrase) / 0.4)));
    }
  }
  return s.piece;
}

Piece wind_piece(const Variation& v) {
  Score s(v, {{0, v.flavour ? 71 : 73}});  // clarinet or flute
  const Progression progression = s.pick({{0, 3, 4, 0}, {0, 5, 3, 4}, {0, 4, 5, 3}, {0, 2, 3, 4}});
  TuneLine melody(7, 3, 12);
  // Rhythm cells of one beat, in eighths: a quarter, two eighths, a dotted eighth and a sixteenth.
  constexpr std::array<std::array<int, 2>, 3> CELLS = {{{BEAT, 0}, {EIGHTH, EIGHTH}, {3 * SIXTEENTH, SIXTEENTH}}};
  const int bars = bars_lasting(v, PIECE_SECONDS, 4);
  for (int bar = 0; bar < bars; ++bar) {
    const int t = bar * 4 * BEAT;
    const int degree = progression[std::size_t(bar % 4)];
    const bool phrase_end = bar % 2 == 1;
    // A closing bar has cells on two beats only. The held note then takes a beat and a half, which
    // leaves the last half beat silent.
    for (int beat = 0; beat < (phrase_end ? 2 : 4); ++beat) {
      int at = t + beat * BEAT;
      for (const int length : CELLS[std::size_t(s.dice.below(3))]) {
        if (length == 0) break;
        // `at` counts from the start of the piece, but bars are four beats long, so the test still
        // finds the first and third beats.
        s.note(at, length - 3, 0, melody.next(s.dice, v, degree, at % (2 * BEAT) == 0), 84);
        at += length;
      }
    }
    // The phrase ends on a held chord key, then a breath.
    if (phrase_end) s.note(t + 2 * BEAT, BEAT + EIGHTH, 0, melody.next(s.dice, v, degree, true), 80);
    for (int i = 0; i < 16; ++i) {
      const double in_phrase = double((bar % 2) * 16 + i) / 32.0;
      // A parabola with its top at 0.4 of the phrase: it starts at 99, reaches 124 and ends at 73,
      // so it stays inside the controller's 0 to 127.
      s.control(t + i * BEAT / 4, 0, EXPRESSION, int(85 + 40 * (1 - (2 * in_phrase - 0.8) * (2 * in_phrase - 0.8))));
    }
  }
  return s.piece;
}

Piece pop_piece(const Variation& v) {
  // Synth bass, warm pad, piano, saw lead, or finger bass, overdriven guitar, strings, synth brass.
  Score s(v, v.flavour
                 ? std::vector<std::pair<int, int>>{{1, 33}, {2, 29}, {3, 48}, {4, 62}, {DRUM_CHANNEL, POWER_KIT}}
                 : std::vector<std::pair<int, int>>{{1, 38}, {2, 89}, {3, 0}, {4, 81}, {DRUM_CHANNEL, STANDARD_KIT}});
  const Progression progression = s.pick({{0, 4, 5, 3}, {5, 3, 0, 4}, {0, 5, 3, 4}, {3, 4, 5, 0}});
  TuneLine lead(9, 6, 14);
  const int bars = bars_lasting(v, PIECE_SECONDS, 4);
  for (int bar = 0; bar < bars; ++bar) {
    const int t = bar * 4 * BEAT;
    const int degree = progression[std::size_t(bar % 4)];
    const int bass = root_near(v, degree, 33);
    const std::vector<int> chord = voiced(chord_keys(v, degree), 55);
    // On the first line-up every second eighth jumps up an octave; the other stays on the root.
    for (int i = 0; i < 8; ++i) s.note(t + i * EIGHTH, EIGHTH - 6, 1, bass + (v.flavour == 0 && i % 2 ? 12 : 0), 104);
    if (v.flavour == 0) {
      s.chord(t, 4 * BEAT, 2, chord, 80);
      // Stabs on the offbeats only, with the pad's chord folded again into 67 to 78 so that they
      // sit above it.
      for (int i = 1; i < 8; i += 2) s.chord(t + i * EIGHTH, EIGHTH, 3, voiced(chord, 67), 84);
    } else {
      for (int i = 0; i < 8; ++i)
        s.chord(t + i * EIGHTH, EIGHTH - 4, 2, {bass + 12, bass + 19, bass + 24}, i % 2 ? 84 : 100);
      s.chord(t, 4 * BEAT, 3, voiced(chord, 62), 70);
    }
    for (int at = 0; at < 4 * BEAT;) {
      // The length is drawn first and used even when the note is left out, so a rest takes its
      // time too.
      const int length = s.dice.chance(0.5) ? EIGHTH : BEAT;
      if (!s.dice.chance(0.15)) s.note(t + at, length - 4, 4, lead.next(s.dice, v, degree, at % BEAT == 0) + 12, 100);
      at += length;
    }
    for (int step = 0; step < 16; ++step) {
      const int at = t + step * SIXTEENTH;
      // The first line-up has a kick on every beat, the second on the first beat, one and a half
      // beats in and on the third beat.
      if (v.flavour == 0 ? step % 4 == 0 : (step == 0 || step == 6 || step == 8))
        s.note(at, SIXTEENTH, DRUM_CHANNEL, KICK, 120);
      if (step == 4 || step == 12) {
        s.note(at, SIXTEENTH, DRUM_CHANNEL, SNARE, 120);
        if (v.flavour == 0) s.note(at, SIXTEENTH, DRUM_CHANNEL, CLAP, 100);
      }
      if (v.flavour == 0 || step % 2 == 0) s.note(at, SIXTEENTH, DRUM_CHANNEL, CLOSED_HAT, step % 2 ? 70 : 90);
    }
    if (bar % 4 == 0) s.note(t, BEAT, DRUM_CHANNEL, CRASH, 110);
  }
  return s.piece;
}

Piece quiet_piece(const Variation& v) {
  Score s(v, {{0, v.flavour ? 48 : 0}, {1, 42}, {2, 47}});
  const Progression progression = s.pick({{0, 5, 3, 4}, {0, 3, 5, 4}, {0, 2, 3, 4}, {5, 4, 3, 0}});
  TuneLine melody(9, 5, 13);
  const int bars = bars_lasting(v, PIECE_SECONDS, 4);
  // The whole piece's length, so the swell stretches with tempo and bar count.
  const int ticks = bars * 4 * BEAT;
  // From almost nothing to full and back to a whisper: the peak two thirds of the way in.
  auto loudness = [&](int tick) {
    const double x = double(tick) / ticks;
    // The rise is squared, so it stays low for long: halfway to the peak it is only 0.28. Both
    // branches give 1 at 0.65, so there is no jump, and the fall is a straight line towards 0.03.
    return x < 0.65 ? 0.04 + 0.96 * (x / 0.65) * (x / 0.65) : 1.0 - 0.97 * (x - 0.65) / 0.35;
  };
  for (int bar = 0; bar < bars; ++bar) {
    const int t = bar * 4 * BEAT;
    const int degree = progression[std::size_t(bar % 4)];
    const std::vector<int> chord = voiced(chord_keys(v, degree), 52);
    const int bass = root_near(v, degree, 36);
    if (v.flavour == 0) {
      // Piano: the dynamics in the touch.
      for (int half = 0; half < 2; ++half) {
        const int at = t + 2 * half * BEAT;
        // From 12 at the start to at most 120 near the peak. The softer chord begins at 9, and
        // note() may take 4 off that, which still leaves it above the floor of 1.
        const int velocity = int(8 + 112 * loudness(at));
        s.note(at, 2 * BEAT, 0, bass, velocity);
        s.chord(at + EIGHTH, 2 * BEAT - EIGHTH, 0, chord, velocity * 3 / 4);
        s.note(at, BEAT, 0, melody.next(s.dice, v, degree, true) + 12, velocity);
        s.note(at + BEAT, BEAT, 0, melody.next(s.dice, v, degree, false) + 12, velocity * 9 / 10);
      }
      s.pedal(t, t + 4 * BEAT, 0);
    } else {
      // Strings and cello held; the dynamics in the bow (expression), timpani at the peak.
      s.chord(t, 4 * BEAT, 0, chord, 90);
      // On the same channel as the chord, so one expression curve carries both.
      s.note(t, 4 * BEAT, 0, melody.next(s.dice, v, degree, true) + 12, 90);
      s.note(t, 4 * BEAT, 1, bass, 90);
      for (int i = 0; i < 16; ++i) {
        const int at = t + i * BEAT / 4;
        // Velocities are a constant 90 here, as a note already sounding can only be swelled by a
        // controller. Sixteen values a bar keep the change gradual.
        for (int channel = 0; channel < 2; ++channel) s.control(at, channel, EXPRESSION, int(127 * loudness(at)));
      }
      // Struck at the start of bars that lie between about 54% and 76% of the piece. The timpani's
      // channel gets no expression, so the velocity carries the loudness.
      if (loudness(t) > 0.7) s.note(t, BEAT, 2, bass - 12 + 12 * (bass < 43), int(127 * loudness(t)));
    }
  }
  return s.piece;
}

Piece speech_bed_piece(const Variation& v) {
  Score s(v, v.flavour ? std::vector<std::pair<int, int>>{{0, 25}, {DRUM_CHANNEL, BRUSH_KIT}}
                       : std::vector<std::pair<int, int>>{{0, 89}, {1, 0}});
  const Progression progression = s.pick({{0, 5, 3, 4}, {0, 3, 0, 4}, {0, 4, 5, 3}});
  const int bars = bars_lasting(v, PIECE_SECONDS, 4);
  for (int bar = 0; bar < bars; ++bar) {
    const int t = bar * 4 * BEAT;
    const int degree = progression[std::size_t(bar % 4)];
    const std::vector<int> chord = voiced(chord_keys(v, degree), 57);
    if (v.flavour == 0) {
      s.chord(t, 4 * BEAT, 0, chord, 70);
      // Goes up the three chord keys, then the same an octave higher, then starts again for the
      // last two eighths. Each note lasts a beat, so two sound at a time.
      for (int i = 0; i < 8; ++i) s.note(t + i * EIGHTH, BEAT, 1, chord[std::size_t(i % 3)] + 12 * (i / 3 % 2), 54);
    } else {
      const int root = root_near(v, degree, 40);
      for (int beat = 0; beat < 4; ++beat) {
        const int b = t + beat * BEAT;
        // A strum of the root and then the triad from its lowest key, each string 4 ticks later
        // and as much shorter, so that they stop together.
        for (int k = 0; k < 4; ++k)
          s.note(b + 4 * k, BEAT - 4 * k, 0, k == 0 ? root : chord[std::size_t(k - 1)], beat % 2 ? 56 : 70);
        s.note(b, EIGHTH, DRUM_CHANNEL, beat % 2 ? SIDE_STICK : KICK, 60);
      }
    }
  }
  return s.piece;
}

}  // namespace vexo::encode
