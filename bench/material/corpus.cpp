// The corpus: its kinds, each clip's recipe, and making clips once into a cache.
#include "material/corpus.hpp"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "material/corpus_pieces.hpp"
#include "material/corpus_synth.hpp"
#include "material/midi.hpp"
#include "output/wav_output.hpp"
#include "support/shell_quoted.hpp"

namespace vexo::encode {
namespace {

// Turns a table of kinds into clips, each a recipe of input files, synthesised sounds and shell
// commands that is worked out only when asked for. make_clip writes the inputs into a work folder,
// runs the commands there in order and moves clip.wav out. cached_clip puts a digest of the recipe
// into the file name, so it has to build the recipe before it can tell whether the clip exists.
// File names inside recipes are relative and go into the command lines unquoted, so they must stay
// plain words.
constexpr const char* SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

// fluidsynth with everything that could vary fixed: one thread, float output (no dither),
// chorus off; its reverb is a fixed filter and stays on, as players' rooms do.
std::string render(const std::string& midi, const std::string& wav) {
  return "fluidsynth -ni -q -C 0 -R 1 -g 0.5 -r 44100 -o synth.cpu-cores=1 -o audio.file.format=float -F " + wav + " " +
         SOUNDFONT + " " + midi;
}

// sox in its repeatable mode (-R) and without dither (-D): the finished clip, mixed to one
// channel and cut to length with a short fade, then `effects` (normalising, compression).
std::string finish(const std::string& inputs, const std::string& effects) {
  const std::string seconds = std::to_string(CLIP_SECONDS);
  // The effects come last so that normalising measures only the 20 seconds that are kept, after
  // the mix to one channel. The fade has no fade-in and a 0.2 s fade-out that ends at the cut. No
  // rate is set here, so the inputs must already be at the corpus's rate.
  return "sox -R -D " + inputs + " -b 16 clip.wav remix - trim 0 " + seconds + " fade t 0 " + seconds + " 0.2 " +
         effects;
}

Recipe midi_recipe(const Piece& piece, const std::string& effects) {
  // The order matters: finish reads the stereo.wav that render leaves, and it must be last because
  // it writes the clip.wav that make_clip picks up.
  return {{{"piece.mid", midi_bytes(piece)}}, {}, {render("piece.mid", "stereo.wav"), finish("stereo.wav", effects)}};
}

Recipe synth_recipe(MonoSound sound) {
  // make_clip writes the sound as synth.wav before any command runs, so finishing is the only
  // command needed.
  return {{}, {{"synth.wav", std::move(sound)}}, {finish("synth.wav", "norm -1")}};
}

constexpr const char* NORMAL = "norm -1";
// Loud mastering: all but the loudest moments lifted hard (-25 dB to -5), fast attack and
// release, then up to just under full scale: about 9 dB from peak to RMS.
constexpr const char* MASTERED_LOUD = "compand 0.001,0.03 -70,-70,-50,-14,-25,-5,0,-1 -1 -90 0.001 norm -0.3";
// A quiet recording: its loudest moment 14 dB under full scale.
constexpr const char* QUIET = "norm -14";

struct Voice {
  const char* voice;
  int words_per_minute;
  const char* text;
};

constexpr std::array<Voice, 2> VOICES = {{
    {"en-gb-scotland+m3", 160,
     "Good evening, and welcome back to the late programme. Tonight we travel north along the coast road, past the "
     "lighthouse and the old fishing villages, to a small hall where a band has played every Friday for thirty "
     "years. The roof leaks, the piano is out of tune, and the dancing goes on until the last bus has gone."},
    {"en-us+f4", 175,
     "Here is the weather for the weekend. A band of rain moves in from the west on Saturday morning, clearing by "
     "the afternoon, with bright spells and a light breeze. Sunday starts cold and frosty, so take a coat if you "
     "are heading out early. Temperatures climb a little on Monday, and the long range forecast looks dry."},
}};

// A voice by espeak-ng over a bed of music 10 dB under it.
Recipe speech_recipe(const Variation& v) {
  // The flavour is used as an index, so a speech variation may only have 0 or 1.
  const Voice& voice = VOICES[std::size_t(v.flavour)];
  const std::string text = voice.text;
  // The spoken text travels as a file of the recipe, which puts it into the digest: editing a text
  // makes its clip again. The voice is brought to 44100 Hz and the bed to one channel before the
  // two are mixed, and 0.3 on the bed is the 10 dB (20 log 0.3 is about -10.5).
  return {{{"piece.mid", midi_bytes(speech_bed_piece(v))}, {"text.txt", {text.begin(), text.end()}}},
          {},
          {"espeak-ng -v " + std::string(voice.voice) + " -s " + std::to_string(voice.words_per_minute) +
               " -f text.txt -w voice.wav",
           "sox -R voice.wav -r 44100 speech.wav", render("piece.mid", "stereo.wav"), "sox -R stereo.wav -c 1 bed.wav",
           finish("-m -v 1 speech.wav -v 0.3 bed.wav", NORMAL)}};
}

// `recipe` is a plain function pointer, so the lambdas in the table must not capture anything; all
// that differs between two clips of a kind has to come in through the Variation.
struct Kind {
  const char* name;
  const char* made_by;
  Recipe (*recipe)(const Variation&);
  std::array<Variation, 2> clips;  // seed, tempo, tonic, minor, flavour
};

const std::array<Kind, 13>& kinds() {
  // Built on the first call and kept until the program ends, so the returned reference stays good.
  // The array's size must match the entries: a larger one would compile and leave a last Kind with
  // null pointers, from which corpus() would build strings.
  static const std::array<Kind, 13> table = {{
      {"rock",
       "MIDI, fluidsynth: distortion guitar, bass, kit; overdriven lead",
       [](const Variation& v) { return midi_recipe(rock_piece(v), NORMAL); },
       {{{11, 132, 40, true, 0}, {12, 148, 45, true, 1}}}},
      {"electronic",
       "synthesised: sine sub-bass 41-78 Hz, kick, noise hats, saw lead",
       [](const Variation& v) { return synth_recipe(electronic_sound(v, CLIP_SECONDS, CORPUS_RATE_HZ)); },
       {{{21, 124, 50, true, 0}, {22, 140, 53, true, 1}}}},
      {"piano",
       "MIDI, fluidsynth: solo piano, pedalled",
       [](const Variation& v) { return midi_recipe(piano_piece(v), NORMAL); },
       {{{31, 66, 61, false, 0}, {32, 112, 50, false, 1}}}},
      {"strings",
       "MIDI, fluidsynth: string ensemble; orchestra with brass and timpani",
       [](const Variation& v) { return midi_recipe(strings_piece(v), NORMAL); },
       {{{41, 72, 50, true, 0}, {42, 100, 58, false, 1}}}},
      {"guitar",
       "MIDI, fluidsynth: nylon fingerpicking; steel strumming",
       [](const Variation& v) { return midi_recipe(guitar_piece(v), NORMAL); },
       {{{51, 92, 52, false, 0}, {52, 104, 55, false, 1}}}},
      {"chiptune",
       "synthesised: pulse leads, stepped triangle bass, shift-register noise",
       [](const Variation& v) { return synth_recipe(chiptune_sound(v, CLIP_SECONDS, CORPUS_RATE_HZ)); },
       {{{61, 150, 48, false, 0}, {62, 132, 45, true, 1}}}},
      {"hip-hop",
       "MIDI, fluidsynth: swung kit (808 or acoustic), low bass, keys",
       [](const Variation& v) { return midi_recipe(hip_hop_piece(v), NORMAL); },
       {{{71, 88, 50, true, 0}, {72, 94, 45, true, 1}}}},
      {"jazz",
       "MIDI, fluidsynth: piano, walking bass, ride with brushes or sticks",
       [](const Variation& v) { return midi_recipe(jazz_piece(v), NORMAL); },
       {{{81, 120, 48, false, 0}, {82, 172, 46, false, 1}}}},
      {"choir",
       "MIDI, fluidsynth: four-part chorale, aahs or oohs",
       [](const Variation& v) { return midi_recipe(choir_piece(v), NORMAL); },
       {{{91, 60, 57, true, 0}, {92, 72, 55, false, 1}}}},
      {"wind",
       "MIDI, fluidsynth: flute or clarinet alone",
       [](const Variation& v) { return midi_recipe(wind_piece(v), NORMAL); },
       {{{101, 76, 67, false, 0}, {102, 96, 53, true, 1}}}},
      {"pop-loud",
       "MIDI, fluidsynth: band with synth lead; sox compand to little dynamic range",
       [](const Variation& v) { return midi_recipe(pop_piece(v), MASTERED_LOUD); },
       {{{111, 120, 48, false, 0}, {112, 128, 51, false, 1}}}},
      {"quiet",
       "MIDI, fluidsynth: piano or strings ppp to ff and back, peak -14 dBFS",
       [](const Variation& v) { return midi_recipe(quiet_piece(v), QUIET); },
       {{{121, 66, 48, true, 0}, {122, 58, 50, false, 1}}}},
      {"speech-music",
       "espeak-ng voice over a fluidsynth bed 10 dB down, mixed by sox",
       speech_recipe,
       {{{131, 80, 55, false, 0}, {132, 100, 52, false, 1}}}},
  }};
  return table;
}

// FNV-1a, 64 bits: a digest of a recipe, so that a changed recipe makes its clip again.
class Digest {
 public:
  void add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The hash runs on over successive calls, so the order in which parts are added counts as well
    // as their content.
    for (std::size_t i = 0; i < size; ++i) value_ = (value_ ^ bytes[i]) * 0x100000001B3ull;
  }
  void add(const std::string& text) {
    add(text.data(), text.size());
    // One more byte after the text marks where it ends: without it, "ab" then "c" would feed the
    // same bytes as "a" then "bc".
    add("", 1);
  }
  std::string hex() const {
    // Sixteen digits and the terminator. The zero padding keeps the length constant, which
    // cached_clip relies on to recognise its older files.
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(value_));
    return out;
  }

 private:
  std::uint64_t value_ = 0xCBF29CE484222325ull;
};

// Covers names, contents, rates, samples and command lines, but not the installed tools or what
// the SoundFont file holds. After a change to those, the cached clips still count as current until
// they are deleted.
std::string digest(const Recipe& recipe) {
  Digest d;
  for (const auto& [name, bytes] : recipe.files) {
    d.add(name);
    d.add(bytes.data(), bytes.size());
  }
  for (const auto& [name, sound] : recipe.sounds) {
    d.add(name);
    d.add(&sound.rate_hz, sizeof sound.rate_hz);
    d.add(sound.samples.data(), sound.samples.size() * sizeof(float));
  }
  for (const std::string& command : recipe.commands) d.add(command);
  return d.hex();
}

void make_clip(const std::string& clip, const Recipe& recipe, const std::filesystem::path& work,
               const std::filesystem::path& wav) {
  std::filesystem::create_directories(work);
  for (const auto& [name, bytes] : recipe.files) {
    std::ofstream out(work / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error((work / name).string() + ": writing failed");
  }
  for (const auto& [name, sound] : recipe.sounds) vexo::output::write_wav16(work / name, sound.samples, sound.rate_hz);
  for (const std::string& command : recipe.commands) {
    // Each std::system call starts a new shell, so the folder has to be entered every time. A
    // recipe command should be one program call: in "a; b" only b's output would be dropped and
    // only b's status checked. As the output is discarded, the exception's text is all that tells
    // which step failed.
    const std::string line = "cd " + vexo::test::shell_quoted(work) + " && " + command + " >/dev/null 2>&1";
    if (std::system(line.c_str()) != 0) throw std::runtime_error(clip + ": this failed: " + command);
  }
  // A rename works only within one file system, so `work` and `wav` must share one; cached_clip
  // sees to that by working inside the cache.
  std::filesystem::rename(work / "clip.wav", wav);
}

}  // namespace

std::vector<CorpusClip> corpus() {
  std::vector<CorpusClip> clips;
  for (const Kind& kind : kinds()) {
    for (std::size_t i = 0; i < kind.clips.size(); ++i) {
      // The name counts from 1 while i counts from 0, so the even i are the odd-numbered clips: i
      // = 0 gives "rock-1" in the tuning half. The lambda copies the function pointer and the
      // variation, so a clip does not depend on the table.
      clips.push_back({std::string(kind.name) + "-" + std::to_string(i + 1), kind.name,
                       i % 2 == 0 ? ClipSet::Tuning : ClipSet::HeldOut,
                       [make = kind.recipe, v = kind.clips[i]] { return make(v); }});
    }
  }
  return clips;
}

std::vector<std::pair<std::string, std::string>> corpus_kinds() {
  std::vector<std::pair<std::string, std::string>> out;
  for (const Kind& kind : kinds()) out.emplace_back(kind.name, kind.made_by);
  return out;
}

void make_clip(const CorpusClip& clip, const std::filesystem::path& work, const std::filesystem::path& wav) {
  make_clip(clip.name, clip.recipe(), work, wav);
}

std::filesystem::path cached_clip(const CorpusClip& clip, const std::filesystem::path& cache) {
  // Built even when the clip is already there, since the digest is part of the file name; a hit
  // saves the tools' work but not the composing or synthesis.
  const Recipe recipe = clip.recipe();
  const std::filesystem::path wav = cache / (clip.name + "-" + digest(recipe) + ".wav");
  if (std::filesystem::exists(wav)) return wav;
  // Made aside and moved in whole, so that a run cut short leaves no half-made clip.
  const std::filesystem::path work = cache / (".making-" + clip.name + "-" + std::to_string(::getpid()));
  try {
    make_clip(clip.name, recipe, work, wav);
  } catch (...) {
    // The error code overload keeps a failed clean-up from throwing in place of the exception that
    // is being passed on.
    std::error_code ignored;
    std::filesystem::remove_all(work, ignored);
    throw;
  }
  std::filesystem::remove_all(work);
  // The clip's files from older recipes are of no more use.
  for (const auto& entry : std::filesystem::directory_iterator(cache)) {
    const std::string name = entry.path().filename().string();
    // The dash after the clip's name keeps "rock-1" from matching "rock-10", and the equal length
    // admits only names with a digest of the same size: "rock-1-", 16 digits and ".wav" make 27
    // characters.
    if (entry.path() != wav && name.size() == wav.filename().string().size() && name.starts_with(clip.name + "-"))
      std::filesystem::remove(entry.path());
  }
  return wav;
}

}  // namespace vexo::encode
