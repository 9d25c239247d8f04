// Writing standard MIDI files.
#include "material/midi.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <tuple>

namespace vexo::encode {
namespace {

// Turns a piece into the bytes of a one-track MIDI file and writes them to disk. Programs,
// controls and notes are first gathered as events with absolute ticks, then sorted, and only then
// written with the gap since the previous event in front of each. The track is built before the
// file header because its chunk states the track's length.
constexpr std::uint8_t NOTE_OFF = 0x80, NOTE_ON = 0x90, CONTROL = 0xB0, PROGRAM = 0xC0;

// Seven bits a byte, highest group first, with the top bit set on all but the last byte. The loop
// collects the groups lowest first, so they are written backwards: 192 gives 0x40 then 1, and goes
// out as 0x81 0x40. Zero still yields one byte, and five bytes hold any 32-bit value.
void put_quantity(std::vector<std::uint8_t>& out, std::uint32_t v) {
  std::uint8_t bytes[5];
  int n = 0;
  do {
    bytes[n++] = v & 0x7F;
    v >>= 7;
  } while (v != 0);
  while (n-- > 0) out.push_back(static_cast<std::uint8_t>(bytes[n] | (n > 0 ? 0x80 : 0)));
}

void put_be(std::vector<std::uint8_t>& out, std::uint32_t v, int bytes) {
  for (int b = bytes - 1; b >= 0; --b) out.push_back(static_cast<std::uint8_t>(v >> (8 * b)));
}

std::uint8_t data_byte(int v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 127)); }

}  // namespace

std::vector<std::uint8_t> midi_bytes(const Piece& piece) {
  std::vector<std::tuple<int, int, std::vector<std::uint8_t>>> events;  // time, order, bytes
  for (const auto& [channel, program] : piece.programs) {
    events.push_back({0, 0, {std::uint8_t(PROGRAM | channel), data_byte(program)}});
  }
  for (const Control& c : piece.controls) {
    events.push_back({c.tick, 1, {std::uint8_t(CONTROL | c.channel), data_byte(c.controller), data_byte(c.value)}});
  }
  for (const Note& n : piece.notes) {
    events.push_back({n.tick, 3, {std::uint8_t(NOTE_ON | n.channel), data_byte(n.key), data_byte(n.velocity)}});
    events.push_back({n.tick + n.length, 2, {std::uint8_t(NOTE_OFF | n.channel), data_byte(n.key), 0}});
  }
  // The gaps written below are unsigned, so ticks must never go backwards here. Events equal in
  // both time and order keep the order in which they were added.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  std::vector<std::uint8_t> track;
  put_quantity(track, 0);
  // The tempo has to fit three bytes: 120 beats give 500,000, while 3 would give 20,000,000, more
  // than 24 bits hold.
  const std::uint32_t microseconds_per_beat = 60'000'000u / std::uint32_t(piece.beats_per_minute);
  track.insert(track.end(), {0xFF, 0x51, 0x03});
  put_be(track, microseconds_per_beat, 3);
  int now = 0;
  for (const auto& [time, order, bytes] : events) {
    put_quantity(track, std::uint32_t(time - now));
    now = time;
    track.insert(track.end(), bytes.begin(), bytes.end());
  }
  // The end marker comes one beat after the last event.
  put_quantity(track, MIDI_TICKS_PER_BEAT);
  track.insert(track.end(), {0xFF, 0x2F, 0x00});

  std::vector<std::uint8_t> file = {'M', 'T', 'h', 'd'};
  put_be(file, 6, 4);
  put_be(file, 0, 2);
  put_be(file, 1, 2);
  put_be(file, MIDI_TICKS_PER_BEAT, 2);
  file.insert(file.end(), {'M', 'T', 'r', 'k'});
  put_be(file, std::uint32_t(track.size()), 4);
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

void write_midi(const std::filesystem::path& path, const Piece& piece) {
  const std::vector<std::uint8_t> bytes = midi_bytes(piece);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error(path.string() + ": writing failed");
}

}  // namespace vexo::encode
