// The score: voices with their sounds, and every note placed in time (seconds).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::compose {

enum class VoiceKind { Tone, Kit };

// Drum sounds of a kit voice; a hit holds any combination of them as a bit set.
enum class Drum : std::uint8_t { Kick, Snare, HatClosed, HatOpen, Crash };
constexpr int DRUM_COUNT = 5;

constexpr std::uint8_t drum_bit(Drum drum) { return std::uint8_t(1u << static_cast<unsigned>(drum)); }

// The sound of a tone voice: a pulse wave shaped by an envelope.
struct ToneSound {
  double duty = 0.5;            // fraction of the period spent high
  double attack = 0.005;        // seconds to full level
  double decay = 0.1;           // time constant, seconds, of the fall to the sustain level
  double sustain = 0.7;         // level held while the note lasts
  double release = 0.04;        // seconds to silence after the note ends
  double gap = 0.02;            // seconds cut from the end of each note (at most half of it)
  double vibrato = 0.0;         // depth in semitones
  double vibrato_rate = 5.5;    // Hz
  double vibrato_delay = 0.15;  // seconds into a note before vibrato starts
  double arp_step = 0.04;       // seconds per pitch when a note is a chord
  double sweep = 0.0;           // pulse width sweep depth (duty moves by this much)
  double sweep_rate = 0.5;      // Hz
};

struct Note {
  double start = 0.0;        // seconds from the start of the piece
  double length = 0.0;       // seconds as written (ties included)
  std::vector<int> pitches;  // MIDI numbers; more than one is played as an arpeggio
  std::uint8_t drums = 0;    // kit voices: the drums struck
  int line = 0;              // score line it came from
};

struct Voice {
  std::string name;
  VoiceKind kind = VoiceKind::Tone;
  double gain = 0.5;
  ToneSound sound;
  std::vector<Note> notes;  // in time order, never overlapping
};

struct Section {
  std::string name;
  double start = 0.0;   // seconds
  double length = 0.0;  // seconds
  int bars = 0;
};

struct Score {
  std::vector<Voice> voices;
  std::vector<Section> sections;
  double length = 0.0;  // seconds of output; silence pads the end of the music
};

// A score text that cannot be read; line is 1-based, 0 when no single line is to blame.
class ScoreError : public std::runtime_error {
 public:
  ScoreError(int line, const std::string& message);
  int line() const { return line_; }

 private:
  int line_;
};

// The longest piece a score may describe; it is rendered whole in memory.
constexpr double MAX_SCORE_SECONDS = 1800.0;

// Reads a score; throws ScoreError on any fault, including a score beyond the limits above.
Score parse_score(std::string_view text);

double pitch_frequency(int midi_pitch);

}  // namespace vexo::compose
