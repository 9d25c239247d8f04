// vexo-encode: turns a sound file into the program's five one-bit recording blocks.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "cli/number_options.hpp"
#include "cli/tool_main.hpp"
#include "cli/tool_version.hpp"
#include "encode/core/presets.hpp"
#include "encode/core/recording_layout.hpp"
#include "encode/files/encode_file.hpp"
#include "output/output_set.hpp"

using namespace vexo::encode;

namespace {

// Far beyond any useful setting: the input is normalised to full scale first.
constexpr double MAX_GAIN_DB = 100.0;
// The search's limits: more paths cost time in proportion and gain little past a few hundred;
// a decision cannot wait longer than its path's 63 remembered bits.
constexpr int MAX_PATHS = 1024;
constexpr int MAX_DEPTH = 63;
constexpr double MAX_WEIGHT = 1000.0;
constexpr double MAX_TILT = 0.95;
constexpr double MAX_MASK_DEPTH = 2.0;
// The second pass's paths may cost far more per sample than the first's: it runs on a share of them.
constexpr int MAX_REFINE_PATHS = 4096;
// Beyond this the target is clipped most of the time (it is limited at 1.2).
constexpr double MIN_DRIVE = 0.05, MAX_DRIVE = 1.5;

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", v);
  return text;
}

// The knobs given on the command line, laid over the preset's settings.
struct Knobs {
  std::optional<double> gain_db, compression, drive, dc_weight, whistle_weight, noise_tilt, mask_depth, refine_share;
  std::optional<int> paths, depth, refine_paths, refine_depth;

  void apply(EncodeOptions& o) const {
    if (gain_db) o.conditioning.gain_db = *gain_db;
    if (compression) o.conditioning.compression_ratio = *compression;
    if (drive) o.conditioning.drive_rms = *drive;
    if (paths) o.trellis.paths = *paths;
    if (depth) o.trellis.depth = *depth;
    if (dc_weight) o.trellis.dc_weight = *dc_weight;
    if (whistle_weight) o.trellis.whistle_weight = *whistle_weight;
    if (noise_tilt) o.trellis.noise_tilt = *noise_tilt;
    if (mask_depth) o.trellis.mask_depth = *mask_depth;
    if (refine_share) o.trellis.refine_share = *refine_share;
    if (refine_paths) o.trellis.refine_paths = *refine_paths;
    if (refine_depth) o.trellis.refine_depth = *refine_depth;
  }
};

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

void print_report(const FileJob& job, const FileReport& report) {
  const EncodedRecording& r = report.recording;
  const double stored = static_cast<double>(STORED_SAMPLES) / TICK_RATE_HZ;
  if (job.options.arrangement != Arrangement::Straight) {
    std::cout << job.input.string() << ": " << seconds(r.source_seconds) << " long, arranged for the play list\n";
  } else {
    // What the blocks hold of the input: all of it, or its first part when it is cut.
    const double used = r.source_seconds - static_cast<double>(r.fit.cut) / TICK_RATE_HZ;
    std::cout << job.input.string() << ": " << seconds(used) << " of sound used\n";
    if (r.fit.padded > 0) {
      std::cout << "shorter than the " << seconds(stored) << " the blocks hold: padded with "
                << seconds(static_cast<double>(r.fit.padded) / TICK_RATE_HZ) << " of silence\n";
    }
    if (r.fit.cut > 0) {
      std::cout << "longer than the " << seconds(stored) << " the blocks hold: the last "
                << seconds(static_cast<double>(r.fit.cut) / TICK_RATE_HZ) << " cut off (faded out)\n";
    }
  }
  std::cout << "heard, in the order the program plays it:\n";
  for (const std::string& line : timeline_lines(r.timeline)) std::cout << "  " << line << "\n";
  for (const auto& path : report.written) std::cout << "wrote " << path.string() << "\n";
}

// What the command line asks for, before it is laid over the preset.
struct Command {
  FileJob job;
  bool quiet = false;
  bool no_preview = false;
  std::string method = "trellis";
  std::string preset;
  std::string arrangement = "loop";
  Knobs knobs;

  FileJob to_job() const {
    static const std::map<std::string, Method> methods = {
        {"trellis", Method::Trellis}, {"sigma-delta", Method::SigmaDelta}, {"threshold", Method::Threshold}};
    FileJob result = job;
    result.preview = !no_preview;
    if (!preset.empty()) result.options = preset_options(*preset_named(preset));
    knobs.apply(result.options);
    result.options.method = methods.at(method);
    result.options.start_seconds = job.options.start_seconds;
    result.options.arrangement = *arrangement_named(arrangement);
    return result;
  }
};

// The option table: every option, its help and its check.
void add_options(CLI::App& app, Command& c) {
  app.add_option("input", c.job.input, "sound file to encode")->required();
  app.add_option("-o,--output", c.job.output_folder, "folder for the block files (made if missing)")
      ->capture_default_str();
  app.add_option("--exe", c.job.program,
                 "a vexo.exe (e.g. build/dos/vexo.exe) to copy into the output folder as vexo.exe, playing the new "
                 "recording instead of its own");
  app.add_option("--method", c.method, "how bits are chosen: trellis (best), sigma-delta or threshold")
      ->check(CLI::IsMember({"trellis", "sigma-delta", "threshold"}))
      ->capture_default_str();
  app.add_option("--preset", c.preset,
                 "settings for a kind of sound: speech (a voice alone) or music; without it the defaults suit both "
                 "and mixes of them. The options below change single settings of it")
      ->check(CLI::IsMember({"speech", "music"}));
  const EncodeOptions defaults;
  Knobs& knobs = c.knobs;
  app.add_option("--gain", knobs.gain_db,
                 "gain in dB after the input is normalised to full scale; more drives the compressor harder "
                 "(default " +
                     number(defaults.conditioning.gain_db) + ")")
      ->check(vexo::cli::number_in(-MAX_GAIN_DB, MAX_GAIN_DB));
  app.add_option("--compression", knobs.compression,
                 "dynamic range compression ratio, 1 for none (default " +
                     number(defaults.conditioning.compression_ratio) + ")")
      ->check(vexo::cli::number_in(1.0, 20.0));
  app.add_option("--drive", knobs.drive,
                 "level of the target the bits follow, as its RMS against full swing: more is louder and "
                 "clips more often (default " +
                     number(defaults.conditioning.drive_rms) + ")")
      ->check(vexo::cli::number_in(MIN_DRIVE, MAX_DRIVE));
  app.add_option("--paths", knobs.paths,
                 "trellis: candidate bit paths kept after each sample; more searches wider and takes longer "
                 "(default " +
                     std::to_string(defaults.trellis.paths) + ")")
      ->check(vexo::cli::whole_number_in(1, MAX_PATHS));
  app.add_option("--depth", knobs.depth,
                 "trellis: samples a decision waits before it is final (default " +
                     std::to_string(defaults.trellis.depth) + ")")
      ->check(vexo::cli::whole_number_in(1, MAX_DEPTH));
  app.add_option("--whistle-weight", knobs.whistle_weight,
                 "trellis: weight of the error from 5 kHz up, the whistle near 6.2 kHz a speaker plays; more makes "
                 "it quieter and the music a little less loud (default " +
                     number(defaults.trellis.whistle_weight) + ")")
      ->check(vexo::cli::number_in(0.0, MAX_WEIGHT));
  app.add_option("--dc-weight", knobs.dc_weight,
                 "trellis: weight of the error below about 20 Hz, which only pushes the cone to one side (default " +
                     number(defaults.trellis.dc_weight) + ")")
      ->check(vexo::cli::number_in(0.0, MAX_WEIGHT));
  app.add_option("--noise-tilt", knobs.noise_tilt,
                 "trellis: how much more the error counts towards high frequencies than low ones, 0 for evenly "
                 "(default " +
                     number(defaults.trellis.noise_tilt) + ")")
      ->check(vexo::cli::number_in(0.0, MAX_TILT));
  app.add_option("--mask-depth", knobs.mask_depth,
                 "trellis: how closely the error's weighting follows what the music masks, 0 for evenly, 1 as the ear "
                 "hears it (default " +
                     number(defaults.trellis.mask_depth) + ")")
      ->check(vexo::cli::number_in(0.0, MAX_MASK_DEPTH));
  app.add_option("--refine", knobs.refine_share,
                 "trellis: share of the sound, 0 to 1, searched again more widely where its noise is heard most "
                 "(default " +
                     number(defaults.trellis.refine_share) + ")")
      ->check(vexo::cli::number_in(0.0, 1.0));
  app.add_option("--refine-paths", knobs.refine_paths,
                 "trellis: candidate bit paths of that second search (default " +
                     std::to_string(defaults.trellis.refine_paths) + ")")
      ->check(vexo::cli::whole_number_in(1, MAX_REFINE_PATHS));
  app.add_option("--refine-depth", knobs.refine_depth,
                 "trellis: samples a decision of that second search waits (default " +
                     std::to_string(defaults.trellis.refine_depth) + ")")
      ->check(vexo::cli::whole_number_in(1, MAX_DEPTH));
  app.add_option("--start", c.job.options.start_seconds, "seconds of the input to skip")
      ->check(vexo::cli::seconds_up_to(24.0 * 3600.0))
      ->capture_default_str();
  app.add_option("--arrange", c.arrangement,
                 "how the song is laid over the play list, which plays the second of the five blocks twice: loop "
                 "(the repeat falls on whole bars that loop well, a part is sped up or slowed down by up to 4 % to "
                 "fit a block, a song shorter than the play list loops on bar lines to fill it, and the end fades "
                 "out on a bar line), once (the song once, with that repeat on whole bars, then silence) or "
                 "straight (as it is: padded with silence or cut)")
      ->check(CLI::IsMember({"loop", "once", "straight"}))
      ->capture_default_str();
  app.add_flag("--no-preview", c.no_preview, "do not write preview.wav");
  app.add_flag("-q,--quiet", c.quiet, "print nothing but errors");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Encodes a sound file (WAV, AIFF, FLAC, Ogg Vorbis, Opus, MP3, AU, CAF, ...) as one-bit PC speaker\n"
      "samples at " +
          std::to_string(TIMER_CLOCK_HZ) + " / " + std::to_string(TIMER_DIVISOR) +
          " Hz and writes them as block1.bin .. block5.bin, plus preview.wav, what\n"
          "the speaker will play.\n"
          "With --exe, also a vexo.exe that plays them: no rebuild needed.",
      "vexo-encode"};
  vexo::cli::describe_tool(app);
  Command command;
  add_options(app, command);
  return vexo::cli::run_tool(app, argc, argv, [&] {
    const FileJob job = command.to_job();
    const FileReport report = encode_file(job);
    // Said even with --quiet: the recording is not what the file was meant to hold.
    if (!report.warning.empty()) std::cerr << "vexo-encode: warning: " << report.warning << "\n";
    if (!command.quiet) print_report(job, report);
    return vexo::cli::EXIT_DONE;
  });
}
