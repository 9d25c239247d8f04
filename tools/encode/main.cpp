// vexo-encode: turns a sound file into the program's five one-bit recording blocks.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "encode_error.hpp"
#include "encode_file.hpp"
#include "number_options.hpp"

using namespace vexo::encode;

namespace {

// Far beyond any useful setting: the input is normalised to full scale first.
constexpr double MAX_GAIN_DB = 100.0;

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", s);
  return text;
}

void print_report(const FileJob& job, const FileReport& report) {
  const EncodedRecording& r = report.recording;
  const double stored = static_cast<double>(STORED_SAMPLES) / TICK_RATE_HZ;
  std::cout << job.input.string() << ": " << seconds(r.source_seconds) << " of sound used\n";
  if (r.fit.padded > 0) {
    std::cout << "shorter than the " << seconds(stored) << " the blocks hold: padded with "
              << seconds(static_cast<double>(r.fit.padded) / TICK_RATE_HZ) << " of silence\n";
  }
  if (r.fit.cut > 0) {
    std::cout << "longer than the " << seconds(stored) << " the blocks hold: the last "
              << seconds(static_cast<double>(r.fit.cut) / TICK_RATE_HZ) << " cut off (faded out)\n";
  }
  for (const auto& path : report.written) std::cout << "wrote " << path.string() << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Encodes a sound file (WAV, FLAC, AIFF, ...) as one-bit PC speaker samples at 1,193,182 / 96 Hz\n"
      "and writes them as block1.bin .. block5.bin, plus preview.wav, what the speaker will play.",
      "vexo-encode"};
  FileJob job;
  bool quiet = false;
  bool no_preview = false;
  const std::map<std::string, Method> methods = {
      {"trellis", Method::Trellis}, {"sigma-delta", Method::SigmaDelta}, {"threshold", Method::Threshold}};

  app.add_option("input", job.input, "sound file to encode")->required();
  app.add_option("-o,--output", job.output_folder, "folder for the block files (made if missing)")->capture_default_str();
  std::string method = "trellis";
  app.add_option("--method", method, "how bits are chosen: trellis (best), sigma-delta or threshold")
      ->check(CLI::IsMember({"trellis", "sigma-delta", "threshold"}))
      ->capture_default_str();
  app.add_option("--gain", job.options.conditioning.gain_db,
                 "gain in dB after the input is normalised to full scale; more drives the compressor harder")
      ->check(vexo::cli::number_in(-MAX_GAIN_DB, MAX_GAIN_DB))
      ->capture_default_str();
  app.add_option("--compression", job.options.conditioning.compression_ratio,
                 "dynamic range compression ratio, 1 for none")
      ->check(vexo::cli::number_in(1.0, 20.0))
      ->capture_default_str();
  app.add_option("--start", job.options.start_seconds, "seconds of the input to skip")
      ->check(vexo::cli::seconds_up_to(24.0 * 3600.0))
      ->capture_default_str();
  app.add_flag("--no-preview", no_preview, "do not write preview.wav");
  app.add_flag("-q,--quiet", quiet, "print nothing but errors");
  CLI11_PARSE(app, argc, argv);
  job.preview = !no_preview;
  job.options.method = methods.at(method);

  try {
    const FileReport report = encode_file(job);
    if (!quiet) print_report(job, report);
  } catch (const EncodeError& error) {
    std::cerr << "vexo-encode: " << error.what() << "\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "vexo-encode: failed: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
