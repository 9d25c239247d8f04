// Parsing the score text into voices and timed notes.
#include "compose/score.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <utility>

namespace vexo::compose {

ScoreError::ScoreError(int line, const std::string& message)
    : std::runtime_error(line > 0 ? "line " + std::to_string(line) + ": " + message : message), line_(line) {}

double pitch_frequency(int midi_pitch) { return 440.0 * std::exp2((midi_pitch - 69) / 12.0); }

namespace {

// Durations are counted in units: a whole note is 1920, so every note value down to a
// thirty-second triplet is a whole number and bar arithmetic stays exact.
constexpr long UNITS_PER_WHOLE = 1920;
constexpr long UNITS_PER_QUARTER = UNITS_PER_WHOLE / 4;
constexpr int MAX_PATTERN_DEPTH = 8;
// Bounds on what a score may ask for, far beyond any tune, so that the memory and time a
// score takes stay bounded and no count overflows.
constexpr long MAX_METER_BEATS = 64;
constexpr long MAX_BARS = 10'000;
constexpr long MAX_REPEAT = 10'000;
constexpr int MAX_TRANSPOSE = 96;                // semitones, up or down: the whole range of notes
constexpr long MAX_EXPANDED_TOKENS = 5'000'000;  // notes, rests, bar lines and pattern uses, repeats unrolled
// Each voice is rendered over the whole piece, so the voices times the length bound the work
// (a tune has a handful; thousands of voices took minutes to read and hours to render).
constexpr std::size_t MAX_VOICES = 16;

struct Meter {
  long beats = 4;
  long beat_value = 4;
  long bar_units() const { return beats * UNITS_PER_WHOLE / beat_value; }  // at most 64 * 1920
};

struct Token {
  std::string text;
  int line = 0;
};

struct Pattern {
  std::vector<Token> tokens;
  Meter meter;
  int line = 0;  // where it is defined
};

// Where one voice stands inside the section being read.
struct VoiceCursor {
  long units = 0;
  std::optional<std::size_t> tied_note;  // index of a note whose tie waits for its continuation
  bool used = false;
};

struct OpenSection {
  Section section;
  int line = 0;
  Meter meter;
  double tempo = 120.0;
  std::vector<VoiceCursor> cursors;
};

// A comment starts with a word beginning with '#', so that sharps such as c#5 stay notes.
std::size_t comment_start(std::string_view line) {
  for (std::size_t at = line.find('#'); at != std::string_view::npos; at = line.find('#', at + 1))
    if (at == 0 || std::isspace(static_cast<unsigned char>(line[at - 1]))) return at;
  return line.size();
}

std::vector<std::string> split_words(std::string_view line) {
  std::vector<std::string> words;
  std::istringstream in{std::string(line)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Names and other words are printed back in messages and listings: a control character in one
// (NUL, an escape, or a C1 control such as U+009B, which a UTF-8 terminal may take for the start
// of an escape sequence) would cut it short or act on the terminal. Tabs and line ends never
// reach a word. Returns the first one's code ("0x1B", "U+009B"), or "" when there is none.
std::string control_in(const std::string& word) {
  char code[8];
  for (std::size_t i = 0; i < word.size(); ++i) {
    const auto byte = static_cast<unsigned char>(word[i]);
    if (byte < 0x20 || byte == 0x7F) {
      std::snprintf(code, sizeof code, "0x%02X", byte);
      return code;
    }
    const auto next = i + 1 < word.size() ? static_cast<unsigned char>(word[i + 1]) : 0;
    if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
      std::snprintf(code, sizeof code, "U+%04X", next);
      return code;
    }
  }
  return {};
}

void check_printable(const std::string& word, int line) {
  if (const std::string code = control_in(word); !code.empty())
    throw ScoreError(line, "a name or other word cannot hold a control character (" + code + ")");
}

// "key=value" to its two halves.
std::pair<std::string, std::string> split_setting(const std::string& word, int line) {
  const auto equals = word.find('=');
  if (equals == std::string::npos) throw ScoreError(line, "setting must look like key=value: '" + word + "'");
  return {word.substr(0, equals), word.substr(equals + 1)};
}

double parse_number(const std::string& text, int line, const std::string& what) {
  double value = 0.0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
    throw ScoreError(line, what + " is not a number: '" + text + "'");
  return value;
}

long parse_count(const std::string& text, int line, const std::string& what) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value <= 0)
    throw ScoreError(line, what + " is not a positive whole number: '" + text + "'");
  return value;
}

Meter parse_meter(const std::string& text, int line) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) throw ScoreError(line, "meter must look like 4/4: '" + text + "'");
  Meter meter{parse_count(text.substr(0, slash), line, "meter beats"),
              parse_count(text.substr(slash + 1), line, "meter beat value")};
  if (meter.beats > MAX_METER_BEATS)
    throw ScoreError(line, "a bar holds at most " + std::to_string(MAX_METER_BEATS) + " beats: '" + text + "'");
  if (UNITS_PER_WHOLE % meter.beat_value != 0) throw ScoreError(line, "unsupported meter '" + text + "'");
  return meter;
}

double parse_tempo(const std::string& text, int line) {
  const double tempo = parse_number(text, line, "tempo");
  if (tempo < 10.0 || tempo > 1000.0) throw ScoreError(line, "tempo out of range: '" + text + "'");
  return tempo;
}

// "c4", "f#5", "bb3" to a MIDI number.
std::optional<int> parse_pitch(std::string_view text) {
  static constexpr int STEP_SEMITONES[] = {9, 11, 0, 2, 4, 5, 7};  // a b c d e f g
  if (text.size() < 2 || text[0] < 'a' || text[0] > 'g') return std::nullopt;
  int semitone = STEP_SEMITONES[text[0] - 'a'];
  std::size_t at = 1;
  if (text.size() > 2 && (text[1] == '#' || text[1] == 'b')) {
    semitone += text[1] == '#' ? 1 : -1;
    at = 2;
  }
  int octave = 0;
  auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), octave);
  if (error != std::errc{} || end != text.data() + text.size() || octave < 0 || octave > 9) return std::nullopt;
  return 12 * (octave + 1) + semitone;
}

std::optional<std::uint8_t> parse_drums(std::string_view text) {
  if (text.size() % 2 == 0) return std::nullopt;  // "k", "k+h", ...: letters with a + between each pair
  std::uint8_t drums = 0;
  for (std::size_t at = 0; at < text.size(); at += 2) {
    switch (text[at]) {
      case 'k': drums |= drum_bit(Drum::Kick); break;
      case 's': drums |= drum_bit(Drum::Snare); break;
      case 'h': drums |= drum_bit(Drum::HatClosed); break;
      case 'o': drums |= drum_bit(Drum::HatOpen); break;
      case 'x': drums |= drum_bit(Drum::Crash); break;
      default: return std::nullopt;
    }
    if (at + 1 < text.size() && text[at + 1] != '+') return std::nullopt;
  }
  return drums;
}

// "/8", "/4.", "/8t" to units.
long parse_duration(const std::string& text, int line) {
  std::string value = text;
  long numerator = 1;
  long denominator = 1;
  if (!value.empty() && value.back() == '.') {
    numerator = 3, denominator = 2;
    value.pop_back();
  } else if (!value.empty() && value.back() == 't') {
    numerator = 2, denominator = 3;
    value.pop_back();
  }
  const long note_value = parse_count(value, line, "note value");
  const long units = UNITS_PER_WHOLE / note_value;
  const bool power_of_two = (note_value & (note_value - 1)) == 0;
  if (!power_of_two || UNITS_PER_WHOLE % note_value != 0 || (units * numerator) % denominator != 0)
    throw ScoreError(line, "unsupported note value '/" + text + "'");
  return units * numerator / denominator;
}

// A time in the piece; the output is rendered whole, so its length bounds the memory taken.
void check_time(double seconds, int line, const std::string& what) {
  if (seconds <= MAX_SCORE_SECONDS) return;
  char text[96];
  std::snprintf(text, sizeof text, " reaches %.6g s, more than the %.0f s a score may last", seconds,
                MAX_SCORE_SECONDS);
  throw ScoreError(line, what + text);
}

long section_units(const OpenSection& open) { return open.section.bars * open.meter.bar_units(); }

ToneSound parse_tone_setting(ToneSound sound, const std::string& key, double value, int line) {
  struct Setting {
    const char* key;
    double ToneSound::*field;
    double low;
    double high;
  };
  static constexpr Setting SETTINGS[] = {
      {"duty", &ToneSound::duty, 0.01, 0.99},
      {"attack", &ToneSound::attack, 0.0, 5.0},
      {"decay", &ToneSound::decay, 0.001, 10.0},
      {"sustain", &ToneSound::sustain, 0.0, 1.0},
      {"release", &ToneSound::release, 0.001, 5.0},
      {"gap", &ToneSound::gap, 0.0, 1.0},
      {"vibrato", &ToneSound::vibrato, 0.0, 2.0},
      {"vibrato-rate", &ToneSound::vibrato_rate, 0.0, 30.0},
      {"vibrato-delay", &ToneSound::vibrato_delay, 0.0, 5.0},
      {"arp", &ToneSound::arp_step, 0.005, 1.0},
      {"sweep", &ToneSound::sweep, 0.0, 0.45},
      {"sweep-rate", &ToneSound::sweep_rate, 0.0, 20.0},
  };
  for (const auto& setting : SETTINGS) {
    if (key != setting.key) continue;
    if (value < setting.low || value > setting.high)
      throw ScoreError(
          line, key + " must lie between " + std::to_string(setting.low) + " and " + std::to_string(setting.high));
    sound.*setting.field = value;
    return sound;
  }
  throw ScoreError(line, "unknown tone setting '" + key + "'");
}

class Reader {
 public:
  Score read(std::string_view text);

 private:
  void read_line(const std::vector<std::string>& words, int line);
  void read_voice(const std::vector<std::string>& words, int line);
  void open_section(const std::vector<std::string>& words, int line);
  void close_section();
  void play(const std::vector<Token>& tokens, std::size_t voice, long origin, const Meter& meter, int transpose,
            int depth);
  void play_pattern(const Token& token, std::size_t voice, int transpose, int depth);
  void play_note(const Token& token, std::size_t voice, long units, std::vector<int> pitches, std::uint8_t drums,
                 bool tie);
  void advance(std::size_t voice, long units);
  ScoreError fill_error(std::size_t voice) const;
  void count_expansion(const Token& token);
  std::optional<std::size_t> find_voice(const std::string& name) const;

  Score score_;
  long expanded_tokens_ = 0;
  std::map<std::string, Pattern> patterns_;
  std::optional<std::pair<std::string, Pattern>> open_pattern_;
  std::optional<OpenSection> section_;
  Meter meter_;
  double tempo_ = 120.0;
  double time_ = 0.0;  // seconds where the next section starts
  std::optional<double> length_;
};

Score Reader::read(std::string_view text) {
  int line = 0;
  for (std::size_t begin = 0; begin <= text.size();) {
    auto end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    ++line;
    auto content = text.substr(begin, end - begin);
    content = content.substr(0, comment_start(content));
    const auto words = split_words(content);
    for (const std::string& word : words) check_printable(word, line);
    if (!words.empty()) read_line(words, line);
    begin = end + 1;
  }
  if (open_pattern_)
    throw ScoreError(open_pattern_->second.line, "pattern '" + open_pattern_->first + "' has no 'end'");
  close_section();
  if (score_.sections.empty()) throw ScoreError(0, "the score has no section");
  score_.length = length_.value_or(time_);
  if (score_.length + 1e-9 < time_)
    throw ScoreError(0, "the music lasts " + std::to_string(time_) + " s, longer than the length " +
                            std::to_string(score_.length) + " s");
  return score_;
}

void Reader::read_line(const std::vector<std::string>& words, int line) {
  const std::string& head = words[0];
  if (open_pattern_) {
    if (head == "end" && words.size() == 1) {
      patterns_.insert(std::move(*open_pattern_));
      open_pattern_.reset();
      return;
    }
    for (const auto& word : words) open_pattern_->second.tokens.push_back({word, line});
    return;
  }
  const auto expect_words = [&](std::size_t count) {
    if (words.size() != count) throw ScoreError(line, "'" + head + "' takes " + std::to_string(count - 1) + " value");
  };
  if (head == "tempo") {
    expect_words(2);
    tempo_ = parse_tempo(words[1], line);
  } else if (head == "meter") {
    expect_words(2);
    meter_ = parse_meter(words[1], line);
  } else if (head == "lead-in") {
    expect_words(2);
    if (!score_.sections.empty() || section_) throw ScoreError(line, "lead-in must come before the first section");
    time_ = parse_number(words[1], line, "lead-in");
    if (time_ < 0.0) throw ScoreError(line, "lead-in cannot be negative");
    check_time(time_, line, "the lead-in");
  } else if (head == "length") {
    expect_words(2);
    length_ = parse_number(words[1], line, "length");
    check_time(*length_, line, "the length");
  } else if (head == "voice") {
    read_voice(words, line);
  } else if (head == "pattern") {
    expect_words(2);
    if (patterns_.contains(words[1])) throw ScoreError(line, "pattern '" + words[1] + "' is defined twice");
    open_pattern_.emplace(words[1], Pattern{{}, meter_, line});
  } else if (head == "section") {
    close_section();
    open_section(words, line);
  } else if (const auto voice = find_voice(head)) {
    if (!section_) throw ScoreError(line, "notes for '" + head + "' outside a section");
    std::vector<Token> tokens;
    for (std::size_t i = 1; i < words.size(); ++i) tokens.push_back({words[i], line});
    auto& cursor = section_->cursors[*voice];
    cursor.used = true;
    play(tokens, *voice, cursor.units, section_->meter, 0, 0);
  } else {
    throw ScoreError(line, "unknown voice or directive '" + head + "'");
  }
}

void Reader::read_voice(const std::vector<std::string>& words, int line) {
  if (words.size() < 3) throw ScoreError(line, "voice needs a name and a kind (tone or kit)");
  if (section_ || !score_.sections.empty()) throw ScoreError(line, "voices must be declared before the first section");
  if (find_voice(words[1])) throw ScoreError(line, "voice '" + words[1] + "' is declared twice");
  if (score_.voices.size() == MAX_VOICES)
    throw ScoreError(line, "a score has at most " + std::to_string(MAX_VOICES) + " voices");
  static constexpr std::string_view DIRECTIVES[] = {"tempo", "meter",   "lead-in", "length",
                                                    "voice", "pattern", "section", "end"};
  for (auto directive : DIRECTIVES)
    if (words[1] == directive) throw ScoreError(line, "a voice cannot be called '" + words[1] + "'");
  Voice voice;
  voice.name = words[1];
  if (words[2] == "tone")
    voice.kind = VoiceKind::Tone;
  else if (words[2] == "kit")
    voice.kind = VoiceKind::Kit;
  else
    throw ScoreError(line, "unknown voice kind '" + words[2] + "' (tone or kit)");
  for (std::size_t i = 3; i < words.size(); ++i) {
    const auto [key, text] = split_setting(words[i], line);
    const double value = parse_number(text, line, key);
    if (key == "gain") {
      if (value < 0.0 || value > 4.0) throw ScoreError(line, "gain must lie between 0 and 4");
      voice.gain = value;
    } else if (voice.kind == VoiceKind::Tone) {
      voice.sound = parse_tone_setting(voice.sound, key, value, line);
    } else {
      throw ScoreError(line, "a kit voice takes only gain, not '" + key + "'");
    }
  }
  score_.voices.push_back(std::move(voice));
}

void Reader::open_section(const std::vector<std::string>& words, int line) {
  if (words.size() < 2) throw ScoreError(line, "section needs a name");
  OpenSection open;
  open.section.name = words[1];
  open.section.start = time_;
  open.line = line;
  open.meter = meter_;
  open.tempo = tempo_;
  open.cursors.resize(score_.voices.size());
  for (std::size_t i = 2; i < words.size(); ++i) {
    const auto [key, value] = split_setting(words[i], line);
    if (key == "bars") {
      const long bars = parse_count(value, line, "bars");
      if (bars > MAX_BARS)
        throw ScoreError(line, "a section has at most " + std::to_string(MAX_BARS) + " bars, not " + value);
      open.section.bars = int(bars);
    } else if (key == "tempo")
      open.tempo = parse_tempo(value, line);
    else if (key == "meter")
      open.meter = parse_meter(value, line);
    else
      throw ScoreError(line, "unknown section setting '" + words[i] + "'");
  }
  if (open.section.bars == 0) throw ScoreError(line, "section '" + words[1] + "' needs bars=N");
  open.section.length = double(section_units(open)) / UNITS_PER_QUARTER * 60.0 / open.tempo;
  check_time(time_ + open.section.length, line, "the music up to the end of section '" + words[1] + "'");
  section_ = std::move(open);
}

void Reader::close_section() {
  if (!section_) return;
  const long units = section_units(*section_);
  for (std::size_t v = 0; v < score_.voices.size(); ++v) {
    const auto& cursor = section_->cursors[v];
    if (cursor.tied_note)
      throw ScoreError(section_->line, "voice '" + score_.voices[v].name + "' ends section '" + section_->section.name +
                                           "' on an open tie");
    if (cursor.used && cursor.units != units) throw fill_error(v);
  }
  time_ += section_->section.length;
  score_.sections.push_back(section_->section);
  section_.reset();
}

void Reader::play(const std::vector<Token>& tokens, std::size_t voice, long origin, const Meter& meter, int transpose,
                  int depth) {
  auto& cursor = section_->cursors[voice];
  long note_units = UNITS_PER_QUARTER;  // a note without a value lasts as long as the one before it
  for (const auto& token : tokens) {
    count_expansion(token);
    const std::string& text = token.text;
    if (text == "|") {
      if ((cursor.units - origin) % meter.bar_units() != 0) {
        std::ostringstream message;
        message << "bar line after " << double(cursor.units - origin) / UNITS_PER_QUARTER
                << " beats, not at the end of a bar";
        throw ScoreError(token.line, message.str());
      }
      continue;
    }
    if (text[0] == '@') {
      play_pattern(token, voice, transpose, depth);
      continue;
    }
    std::string head = text;
    const bool tie = head.back() == '~';
    if (tie) head.pop_back();
    if (head.empty() || head[0] == '/') throw ScoreError(token.line, "not a note: '" + text + "'");
    if (const auto slash = head.find('/'); slash != std::string::npos) {
      note_units = parse_duration(head.substr(slash + 1), token.line);
      head.resize(slash);
    }
    if (head == "r") {
      if (cursor.tied_note) throw ScoreError(token.line, "a tie must lead to a note, not a rest");
      if (tie) throw ScoreError(token.line, "a rest cannot be tied");
      advance(voice, note_units);
      continue;
    }
    const auto& kind = score_.voices[voice].kind;
    std::vector<int> pitches;
    std::uint8_t drums = 0;
    if (kind == VoiceKind::Kit) {
      const auto parsed = parse_drums(head);
      if (!parsed) throw ScoreError(token.line, "not a drum hit (k, s, h, o, x joined by +): '" + text + "'");
      drums = *parsed;
    } else {
      std::string_view names = head;
      const bool chord = names.size() > 2 && names.front() == '[' && names.back() == ']';
      if (chord) names = names.substr(1, names.size() - 2);
      for (std::size_t begin = 0; begin <= names.size();) {
        auto end = chord ? names.find(',', begin) : std::string_view::npos;
        if (end == std::string_view::npos) end = names.size();
        const auto pitch = parse_pitch(names.substr(begin, end - begin));
        if (!pitch) throw ScoreError(token.line, "not a note: '" + text + "'");
        const int moved = *pitch + transpose;
        if (moved < 12 || moved > 120)
          throw ScoreError(token.line, "note out of range after transposing: '" + text + "'");
        pitches.push_back(moved);
        begin = end + 1;
      }
    }
    play_note(token, voice, note_units, std::move(pitches), drums, tie);
  }
}

void Reader::play_pattern(const Token& token, std::size_t voice, int transpose, int depth) {
  // @name, @name^+2 (semitones), @name*3 (times), or both: @name^-12*2
  std::string_view text = std::string_view(token.text).substr(1);
  long times = 1;
  int shift = 0;
  if (const auto star = text.find('*'); star != std::string_view::npos) {
    times = parse_count(std::string(text.substr(star + 1)), token.line, "repeat count");
    if (times > MAX_REPEAT)
      throw ScoreError(token.line,
                       "a pattern repeats at most " + std::to_string(MAX_REPEAT) + " times: '" + token.text + "'");
    text = text.substr(0, star);
  }
  if (const auto caret = text.find('^'); caret != std::string_view::npos) {
    auto amount = text.substr(caret + 1);
    if (!amount.empty() && amount[0] == '+') amount.remove_prefix(1);
    auto [end, error] = std::from_chars(amount.data(), amount.data() + amount.size(), shift);
    if (amount.empty() || error != std::errc{} || end != amount.data() + amount.size())
      throw ScoreError(token.line, "transposition must be whole semitones: '" + token.text + "'");
    if (shift < -MAX_TRANSPOSE || shift > MAX_TRANSPOSE || error == std::errc::result_out_of_range)
      throw ScoreError(token.line, "transposition is at most " + std::to_string(MAX_TRANSPOSE) +
                                       " semitones either way: '" + token.text + "'");
    text = text.substr(0, caret);
  }
  const auto found = patterns_.find(std::string(text));
  if (found == patterns_.end()) throw ScoreError(token.line, "no pattern called '" + std::string(text) + "'");
  if (depth >= MAX_PATTERN_DEPTH) throw ScoreError(token.line, "patterns nest too deeply");
  auto& cursor = section_->cursors[voice];
  for (long i = 0; i < times; ++i) {
    count_expansion(token);
    play(found->second.tokens, voice, cursor.units, found->second.meter, transpose + shift, depth + 1);
  }
}

void Reader::play_note(const Token& token, std::size_t voice, long units, std::vector<int> pitches, std::uint8_t drums,
                       bool tie) {
  auto& cursor = section_->cursors[voice];
  auto& notes = score_.voices[voice].notes;
  const double seconds_per_unit = 60.0 / (section_->tempo * UNITS_PER_QUARTER);
  const double length = units * seconds_per_unit;
  if (cursor.tied_note) {
    auto& held = notes[*cursor.tied_note];
    if (held.pitches != pitches || held.drums != drums)
      throw ScoreError(token.line, "a tie must join the same note: '" + token.text + "'");
    held.length += length;
  } else {
    notes.push_back(
        {section_->section.start + cursor.units * seconds_per_unit, length, std::move(pitches), drums, token.line});
  }
  if (tie)
    cursor.tied_note = cursor.tied_note.value_or(notes.size() - 1);
  else
    cursor.tied_note.reset();
  advance(voice, units);
}

void Reader::advance(std::size_t voice, long units) {
  // Checked as the notes come, so that a voice overrunning its section stops here instead of
  // filling memory first.
  auto& cursor = section_->cursors[voice];
  cursor.units += units;
  if (cursor.units > section_units(*section_)) throw fill_error(voice);
}

ScoreError Reader::fill_error(std::size_t voice) const {
  std::ostringstream message;
  message << "voice '" << score_.voices[voice].name << "' fills "
          << double(section_->cursors[voice].units) / UNITS_PER_QUARTER << " of the "
          << double(section_units(*section_)) / UNITS_PER_QUARTER << " beats of section '" << section_->section.name
          << "'";
  return ScoreError(section_->line, message.str());
}

void Reader::count_expansion(const Token& token) {
  if (++expanded_tokens_ > MAX_EXPANDED_TOKENS)
    throw ScoreError(token.line, "the score unrolls to more than " + std::to_string(MAX_EXPANDED_TOKENS) +
                                     " notes, rests and pattern uses");
}

std::optional<std::size_t> Reader::find_voice(const std::string& name) const {
  for (std::size_t i = 0; i < score_.voices.size(); ++i)
    if (score_.voices[i].name == name) return i;
  return std::nullopt;
}

}  // namespace

Score parse_score(std::string_view text) { return Reader{}.read(text); }

}  // namespace vexo::compose
