// bench-encode: the encoder's sound quality against two plain baselines on the same material,
// and its speed.
#include <CLI/CLI.hpp>

#include <chrono>
#include <filesystem>
#include <cstdio>
#include <string>
#include <vector>

#include "audio_file.hpp"
#include "encoder.hpp"
#include "filters.hpp"
#include "quality.hpp"
#include "test_material.hpp"

using namespace vexo::encode;

namespace {

struct Material {
  std::string name;
  MonoSound sound;
};

constexpr std::array<std::pair<Method, const char*>, 3> METHODS = {
    {{Method::Trellis, "trellis"}, {Method::SigmaDelta, "sigma-delta"}, {Method::Threshold, "threshold"}}};

// Measures every method on one piece of material against the source itself; all methods are
// given the same conditioned target.
void compare(const Material& material, const EncodeOptions& options) {
  const std::vector<float> source = to_tick_rate(material.sound, 0);
  const Target target = condition(source, options.conditioning);
  std::array<Quality, METHODS.size()> results;
  for (std::size_t m = 0; m < METHODS.size(); ++m) {
    results[m] = measure(source, quantize(METHODS[m].first, target.wave, target.hold, options.trellis));
  }
  for (std::size_t m = 0; m < METHODS.size(); ++m) {
    const Quality& q = results[m];
    std::printf("%-8s %-12s %8.2f %9.2f %8.2f %6d\n", material.name.c_str(), METHODS[m].second, q.band_snr_db,
                q.segmental_snr_db, q.spectral_distance_db, q.delay);
  }
  const Quality& ours = results[0];
  bool beats = true;
  for (std::size_t m = 1; m < METHODS.size(); ++m) {
    beats = beats && ours.segmental_snr_db > results[m].segmental_snr_db &&
            ours.spectral_distance_db < results[m].spectral_distance_db;
  }
  std::printf("%-8s trellis better than both baselines on segmental SNR and LSD: %s\n", material.name.c_str(),
              beats ? "yes" : "NO");
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Measures vexo-encode's quality against plain threshold and first-order sigma-delta, and its speed."};
  EncodeOptions options;
  double music_seconds = 30;
  double speed_seconds = double(STORED_SAMPLES) / TICK_RATE_HZ;
  app.add_option("--paths", options.trellis.paths, "trellis paths")->capture_default_str();
  app.add_option("--depth", options.trellis.depth, "trellis decision depth")->capture_default_str();
  app.add_option("--dc-weight", options.trellis.dc_weight, "trellis weight of slow error")->capture_default_str();
  app.add_option("--noise-tilt", options.trellis.noise_tilt, "trellis high-frequency error emphasis, 0..0.95")
      ->check(CLI::Range(0.0, 0.95))
      ->capture_default_str();
  app.add_option("--whistle-weight", options.trellis.whistle_weight, "trellis weight of error near Nyquist")
      ->capture_default_str();
  app.add_option("--drive", options.conditioning.drive_rms, "target RMS")->capture_default_str();
  app.add_option("--compression", options.conditioning.compression_ratio, "compression ratio")->capture_default_str();
  app.add_option("--music-seconds", music_seconds, "length of the music used for quality")->capture_default_str();
  app.add_option("--speed-seconds", speed_seconds, "length of the music used for speed")->capture_default_str();
  std::vector<std::string> inputs;
  app.add_option("--input", inputs, "sound files to measure as well (e.g. the default recording's render)");
  CLI11_PARSE(app, argc, argv);

  std::vector<Material> materials;
  if (auto speech = spoken_sentences()) {
    materials.push_back({"speech", std::move(*speech)});
  } else {
    std::printf("speech: espeak-ng could not be run, left out\n");
  }
  materials.push_back({"music", synthetic_music(music_seconds, 44'100)});
  for (const std::string& input : inputs) {
    materials.push_back({std::filesystem::path(input).stem().string(), read_mono(input)});
  }

  std::printf("playback model: high-pass %.0f Hz, low-pass %.0f Hz, both 3rd order; tick rate %.1f Hz\n",
              PLAYBACK_HIGHPASS_HZ, PLAYBACK_LOWPASS_HZ, TICK_RATE_HZ);
  std::printf("%-8s %-12s %8s %9s %8s %6s\n", "material", "method", "band dB", "seg dB", "LSD dB", "delay");
  for (const Material& material : materials) compare(material, options);

  const MonoSound long_music = synthetic_music(speed_seconds, 44'100);
  const auto start = std::chrono::steady_clock::now();
  const EncodedRecording recording = encode_recording(long_music, options);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("speed: %.1f s of 44.1 kHz music encoded (resampling, conditioning, trellis, blocks) in %.2f s: %.0fx real time\n",
              long_music.seconds(), elapsed, long_music.seconds() / elapsed);
  return recording.blocks[0].empty() ? 1 : 0;
}
