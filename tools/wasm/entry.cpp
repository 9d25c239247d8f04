// The page's way into the encoder's, the picture converter's and the diskette writer's cores,
// built to WebAssembly: bytes and pixels in from JavaScript, the screen image files, the
// recording blocks and the diskette image out.
// Failures the user can act on come back as { error: message } instead of a throw.
#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "disk/diskette.hpp"
#include "encode/core/encoder.hpp"
#include "encode/core/flac_bytes.hpp"
#include "encode/core/program_blocks.hpp"
#include "encode/core/wav_bytes.hpp"
#include "error/user_error.hpp"
#include "picture/convert.hpp"
#include "picture/screen_format.hpp"

using emscripten::val;
using vexo::UserError;

namespace {

// What the page takes. A song may be longer than the recording (its arrangement fades out
// before the rest, as vexo-encode's does), but not so long that it would fill the tab's memory;
// a song shorter than a second holds no bar to loop, and is surely not what was meant. The
// photo's limit is far above any screen's need.
constexpr double MIN_SONG_SECONDS = 1;
constexpr double MAX_SONG_SECONDS = 20 * 60;
constexpr double MAX_PICTURE_PIXELS = vexo::picture::MAX_PIXELS;

std::vector<std::uint8_t> bytes_from(const val& array) {
  std::vector<std::uint8_t> bytes(array["length"].as<std::size_t>());
  val(emscripten::typed_memory_view(bytes.size(), bytes.data())).call<void>("set", array);
  return bytes;
}

// A copy that JavaScript owns, so it outlives the wasm memory it came from.
val to_js(const std::vector<std::uint8_t>& bytes) {
  return val(emscripten::typed_memory_view(bytes.size(), bytes.data())).call<val>("slice");
}

val failure(const std::string& message) {
  val result = val::object();
  result.set("error", message);
  return result;
}

val encode(const vexo::encode::MonoSound& sound, const vexo::encode::EncodeOptions& options, const val& on_progress) {
  using namespace vexo::encode;
  if (const std::string problem = unsupported_rate(sound.rate_hz); !problem.empty()) throw UserError(problem);
  char text[128];
  if (sound.seconds() > MAX_SONG_SECONDS) {
    std::snprintf(text, sizeof text,
                  "it lasts %.1f s, more than the %.0f minutes taken here (only the first %.0f s are used)",
                  sound.seconds(), MAX_SONG_SECONDS / 60, static_cast<double>(STORED_SAMPLES) / TICK_RATE_HZ);
    throw UserError(text);
  }
  if (sound.seconds() < MIN_SONG_SECONDS) {
    std::snprintf(text, sizeof text, "it lasts only %.2f s: a song of at least %.0f s is needed", sound.seconds(),
                  MIN_SONG_SECONDS);
    throw UserError(text);
  }
  const Progress progress = [&](double share) { on_progress(share); };
  const EncodedRecording recording = encode_recording(sound, options, progress);
  val blocks = val::array();
  for (const Block& block : recording.blocks) blocks.call<void>("push", to_js(block));
  val result = val::object();
  result.set("blocks", blocks);
  result.set("seconds", recording.source_seconds);
  val timeline = val::array();
  for (const std::string& line : timeline_lines(recording.timeline)) timeline.call<void>("push", line);
  result.set("timeline", timeline);
  // The pieces themselves, for the page's strip.
  val pieces = val::array();
  for (const HeardPiece& p : recording.timeline.pieces) {
    val piece = val::object();
    piece.set("heardFrom", p.heard_from);
    piece.set("heardTo", p.heard_to);
    piece.set("silent", p.silent);
    piece.set("songFrom", p.song_from);
    piece.set("songTo", p.song_to);
    piece.set("again", p.again);
    piece.set("fadesOut", p.fades_out);
    piece.set("times", p.times);
    pieces.call<void>("push", piece);
  }
  result.set("pieces", pieces);
  result.set("warning", sound.warning);
  return result;
}

// Runs `work`; the messages of the cores' failures come back as { error }.
template <typename Work>
val guarded(const Work& work) {
  try {
    return work();
  } catch (const UserError& e) {
    return failure(e.what());
  } catch (const vexo::encode::ProgramMismatch& e) {
    return failure(std::string("the page's vexo.exe is ") + e.what());
  } catch (const std::bad_alloc&) {
    return failure("not enough memory in the browser for this file");
  } catch (const std::exception& e) {
    return failure(std::string("failed: ") + e.what());
  }
}

// A whole WAV file's bytes, read as the command-line tool reads them.
val encode_wav(const val& file_bytes, const val& on_progress) {
  return guarded(
      [&] { return encode(vexo::encode::parse_wav(bytes_from(file_bytes), MAX_SONG_SECONDS), {}, on_progress); });
}

// A whole FLAC file's bytes, decoded here to the samples libsndfile gives the command-line tool.
val encode_flac(const val& file_bytes, const val& on_progress) {
  return guarded(
      [&] { return encode(vexo::encode::parse_flac(bytes_from(file_bytes), MAX_SONG_SECONDS), {}, on_progress); });
}

// The same with the settings that vexo-encode's options of these names change, so that its other
// paths can be checked against the native tool: { arrange, paths, depth, maskDepth, refine,
// refinePaths, refineDepth }, each optional.
val encode_wav_with(const val& file_bytes, const val& settings, const val& on_progress) {
  using namespace vexo::encode;
  return guarded([&] {
    EncodeOptions options;
    TrellisSettings& t = options.trellis;
    const auto take = [&](const char* name, auto& field) {
      if (settings.hasOwnProperty(name)) field = settings[name].as<std::remove_reference_t<decltype(field)>>();
    };
    take("paths", t.paths);
    take("depth", t.depth);
    take("maskDepth", t.mask_depth);
    take("refine", t.refine_share);
    take("refinePaths", t.refine_paths);
    take("refineDepth", t.refine_depth);
    if (settings.hasOwnProperty("arrange")) {
      const std::optional<Arrangement> arrangement = arrangement_named(settings["arrange"].as<std::string>());
      if (!arrangement) throw UserError("no such arrangement");
      options.arrangement = *arrangement;
    }
    return encode(parse_wav(bytes_from(file_bytes), MAX_SONG_SECONDS), options, on_progress);
  });
}

// Channels the browser decoded, one after the other in `planar` (Float32Array), mixed to one
// as the command-line tool mixes a file's channels.
val encode_channels(const val& planar, int channels, int rate_hz, const val& on_progress) {
  return guarded([&] {
    std::vector<float> samples(planar["length"].as<std::size_t>());
    val(emscripten::typed_memory_view(samples.size(), samples.data())).call<void>("set", planar);
    return encode(vexo::encode::mix_planar(samples, channels, rate_hz), {}, on_progress);
  });
}

// The limits, for the page to check before it decodes anything.
val limits() {
  val result = val::object();
  result.set("minSongSeconds", MIN_SONG_SECONDS);
  result.set("maxSongSeconds", MAX_SONG_SECONDS);
  result.set("maxPicturePixels", MAX_PICTURE_PIXELS);
  return result;
}

// RGBA pixels (as a canvas gives them, fully opaque or flattened) to one adapter's screen
// image file, as vexo-picture makes it with its default options.
val convert_photo(const val& rgba, int width, int height, const std::string& adapter_name) {
  using namespace vexo::picture;
  return guarded([&] {
    const std::vector<std::uint8_t> pixels = bytes_from(rgba);
    if (width < 1 || height < 1 || pixels.size() != static_cast<std::size_t>(width) * height * 4)
      throw UserError("the picture's pixels do not match its size");
    if (static_cast<double>(width) * height > MAX_PICTURE_PIXELS) throw UserError("the picture has too many pixels");
    Srgb8Image image{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3)};
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i)
      for (std::size_t c = 0; c < 3; ++c) image.rgb[3 * i + c] = pixels[4 * i + c];
    const Adapter adapter = adapter_name == "hgc" ? Adapter::Hgc : Adapter::Cga;
    return to_js(pack_screen(adapter, convert_picture(image, adapter, ConvertOptions{})));
  });
}

// The page's vexo.exe with `blocks` (an array of five Uint8Array) in place of its recording, as
// vexo-encode --exe makes it.
val build_program(const val& program, const val& blocks) {
  using namespace vexo::encode;
  return guarded([&] {
    std::array<Block, BLOCK_COUNT> recording;
    for (std::size_t b = 0; b < BLOCK_COUNT; ++b) recording[b] = bytes_from(blocks[b]);
    return to_js(replace_blocks(bytes_from(program), recording));
  });
}

// The three made files on a 720 KB diskette image, as vexo-disk writes it from their folder.
val diskette(const val& program, const val& cga, const val& hgc) {
  return guarded([&] {
    const vexo::disk::ProgramFiles files{bytes_from(program), bytes_from(cga), bytes_from(hgc), ""};
    return to_js(vexo::disk::program_diskette(files, *vexo::disk::disk_format(vexo::disk::DEFAULT_KILOBYTES)));
  });
}

}  // namespace

EMSCRIPTEN_BINDINGS(vexo_make) {
  emscripten::function("limits", &limits);
  emscripten::function("encodeWav", &encode_wav);
  emscripten::function("encodeWavWith", &encode_wav_with);
  emscripten::function("encodeFlac", &encode_flac);
  emscripten::function("encodeChannels", &encode_channels);
  emscripten::function("convertPhoto", &convert_photo);
  emscripten::function("buildProgram", &build_program);
  emscripten::function("diskette", &diskette);
}
