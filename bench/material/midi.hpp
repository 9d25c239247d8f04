// Standard MIDI files written from notes, for the music the bench renders with fluidsynth.
#pragma once

#include <cstdint>
#include <filesystem>
#include <utility>
#include <vector>

namespace vexo::encode {

constexpr int MIDI_TICKS_PER_BEAT = 96;
constexpr int DRUM_CHANNEL = 9;

struct Note {
  int tick;    // start
  int length;  // in ticks
  int channel;
  int key;
  int velocity;
};

// A controller change (7 volume, 11 expression, 64 sustain pedal, 91 reverb send ...).
struct Control {
  int tick;
  int channel;
  int controller;
  int value;
};

struct Piece {
  int beats_per_minute = 120;
  std::vector<std::pair<int, int>> programs;  // channel, General MIDI program (a drum kit on DRUM_CHANNEL)
  std::vector<Note> notes;
  std::vector<Control> controls;
};

// The piece as a format-0 standard MIDI file. At one tick, controls come first, then note
// offs, then note ons, so a note repeated at once is struck again.
std::vector<std::uint8_t> midi_bytes(const Piece& piece);

void write_midi(const std::filesystem::path& path, const Piece& piece);

}  // namespace vexo::encode
