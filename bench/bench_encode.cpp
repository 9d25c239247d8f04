// bench-encode: the encoder's sound quality against two plain baselines and without the masking
// weighting, as a listener hears it through three speaker models and on the in-band
// measures, on speech and on a corpus of music in a tuning and a held-out half, and its speed
// (the preview included) on one core and on all of them.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "encode/core/encoder.hpp"
#include "encode/core/filters.hpp"
#include "encode/core/parallel.hpp"
#include "encode/core/presets.hpp"
#include "encode/core/sound_preview.hpp"
#include "encode/files/audio_file.hpp"
#include "encode/measures/listener.hpp"
#include "encode/measures/quality.hpp"
#include "material/corpus.hpp"
#include "material/corpus_report.hpp"
#include "material/sonogram.hpp"
#include "material/test_material.hpp"

using namespace vexo::encode;

namespace {

struct Contender {
  std::string name;
  EncodeOptions options;
};

// The trellis without the masking weighting (vexo-encode --mask-depth 0), for what it brings.
EncodeOptions in_band() {
  EncodeOptions o;
  o.trellis.mask_depth = 0.0;
  return o;
}

EncodeOptions with_method(Method method) {
  EncodeOptions o;
  o.method = method;
  return o;
}

// A clip measured: the speech and music of test_material's sets, or one of the corpus.
struct Measured {
  std::string name;
  std::string group;  // tuning, held-out or given (by --input)
  bool in_corpus;
  MonoSound sound;
};

const char* half_name(ClipSet half) { return half == ClipSet::Tuning ? "tuning" : "held-out"; }

// Clips are chosen by half and, when `only` names any, by name or kind.
struct Choice {
  std::vector<ClipSet> halves;
  std::vector<std::string> only;

  bool wanted(ClipSet half, const std::string& name, const std::string& kind) const {
    return std::find(halves.begin(), halves.end(), half) != halves.end() &&
           (only.empty() || std::find(only.begin(), only.end(), name) != only.end() ||
            std::find(only.begin(), only.end(), kind) != only.end());
  }
};

// The chosen corpus clips' files, made once into `cache`, in parallel.
std::vector<std::pair<CorpusClip, std::filesystem::path>> corpus_files(const Choice& choice,
                                                                       const std::filesystem::path& cache) {
  std::vector<std::pair<CorpusClip, std::filesystem::path>> chosen;
  for (CorpusClip& clip : corpus())
    if (choice.wanted(clip.half, clip.name, clip.kind)) chosen.push_back({std::move(clip), {}});
  std::filesystem::create_directories(cache);
  parallel_for(chosen.size(), [&](std::size_t i) { chosen[i].second = cached_clip(chosen[i].first, cache); });
  return chosen;
}

// The chosen clips: test_material's sets, then the corpus. A name given to --clip that is no
// clip's nor kind's is a mistyped one, not an empty report.
std::vector<Measured> gather(const Choice& choice, const std::filesystem::path& cache) {
  std::vector<Measured> clips;
  std::vector<std::string> known;
  for (const ClipSet half : choice.halves) {
    std::vector<std::string> missing;
    for (Clip& clip : clip_set(half, missing)) {
      known.push_back(clip.name);
      if (choice.wanted(half, clip.name, clip.name))
        clips.push_back({clip.name, half_name(half), false, std::move(clip.sound)});
    }
    for (const std::string& name : missing)
      std::printf("%s (%s): its tool (espeak-ng, fluidsynth or sox) could not be run, left out\n", name.c_str(),
                  half_name(half));
    known.insert(known.end(), missing.begin(), missing.end());
  }
  for (const CorpusClip& clip : corpus())
    if (std::find(choice.halves.begin(), choice.halves.end(), clip.half) != choice.halves.end())
      known.insert(known.end(), {clip.name, clip.kind});
  for (const std::string& name : choice.only)
    if (std::find(known.begin(), known.end(), name) == known.end())
      throw std::invalid_argument("--clip " + name + ": no clip or kind of that name in the chosen halves");
  for (const auto& [clip, file] : corpus_files(choice, cache))
    clips.push_back({clip.name, half_name(clip.half), true, read_mono(file)});
  return clips;
}

// Copies the chosen corpus clips into `dir` as NAME.wav.
void write_corpus(const Choice& choice, const std::filesystem::path& cache, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  for (const auto& [clip, file] : corpus_files(choice, cache)) {
    const std::filesystem::path to = dir / (clip.name + ".wav");
    std::filesystem::copy_file(file, to, std::filesystem::copy_options::overwrite_existing);
    std::printf("%-16s %-9s %-13s %s\n", clip.name.c_str(), half_name(clip.half), clip.kind.c_str(), to.c_str());
  }
}

struct Result {
  std::array<Hearing, SPEAKERS.size()> heard;
  Quality band;
  double excursion_db = 0;
};

constexpr std::size_t CONE = 1;  // index of the small cone in SPEAKERS

Result judge(const std::vector<float>& source, const BitStream& bits) {
  Result r;
  for (std::size_t s = 0; s < SPEAKERS.size(); ++s) r.heard[s] = listen(source, bits, SPEAKERS[s].speaker);
  r.band = measure(source, bits);
  r.excursion_db = excursion_db(source, bits);
  return r;
}

void print_row(const std::string& material, const std::string& method, const Result& r) {
  std::printf("%-16s %-16s", material.c_str(), method.c_str());
  for (const Hearing& h : r.heard) std::printf(" %8.2f", h.noise_to_mask_db);
  std::printf(" %8.2f %6.1f %8.2f %8.2f %7.2f %6.2f\n", r.heard[CONE].a_weighted_snr_db,
              100.0 * r.heard[CONE].high_share, r.band.band_snr_db, r.band.segmental_snr_db,
              r.band.spectral_distance_db, r.excursion_db);
}

void add_to_mean(Result& mean, const Result& r, std::size_t count) {
  for (std::size_t s = 0; s < SPEAKERS.size(); ++s) {
    mean.heard[s].noise_to_mask_db += r.heard[s].noise_to_mask_db / double(count);
    mean.heard[s].a_weighted_snr_db += r.heard[s].a_weighted_snr_db / double(count);
    mean.heard[s].high_share += r.heard[s].high_share / double(count);
  }
  mean.band.band_snr_db += r.band.band_snr_db / double(count);
  mean.excursion_db += r.excursion_db / double(count);
  mean.band.segmental_snr_db += r.band.segmental_snr_db / double(count);
  mean.band.spectral_distance_db += r.band.spectral_distance_db / double(count);
}

// The default against the two plain baselines: lower noise-to-mask under every speaker model,
// and lower log-spectral distance.
bool beats(const Result& ours, const Result& other) {
  for (std::size_t s = 0; s < SPEAKERS.size(); ++s) {
    if (ours.heard[s].noise_to_mask_db >= other.heard[s].noise_to_mask_db) return false;
  }
  return ours.band.spectral_distance_db < other.band.spectral_distance_db;
}

void write_responses(const std::filesystem::path& path) {
  std::ofstream out(path);
  out << "# hz";
  for (const SpeakerInfo& s : SPEAKERS) out << "\t" << s.name;
  out << "\ta-weighting\tthreshold-in-quiet\n";
  for (double hz = 20; hz <= 24'000; hz *= 1.02) {
    out << hz;
    for (const SpeakerInfo& s : SPEAKERS)
      out << "\t" << response_db(speaker_filter(s.speaker, RENDER_RATE_HZ), hz, RENDER_RATE_HZ);
    out << "\t" << a_weighting_db(hz) << "\t" << threshold_in_quiet_db(hz) << "\n";
  }
  if (!out) throw std::runtime_error(path.string() + ": writing failed");
}

// The fastest of a few runs: on a shared machine the others only measure its neighbours.
constexpr int SPEED_RUNS = 3;

struct Timing {
  double wall = 1e300;  // seconds
  double cpu = 1e300;   // seconds of all threads together (user and system)
};

// A whole encoding as vexo-encode makes it, the preview included.
Timing time_to_encode(const MonoSound& sound, const EncodeOptions& options) {
  Timing fastest;
  for (int run = 0; run < SPEED_RUNS; ++run) {
    const auto start = std::chrono::steady_clock::now();
    const std::clock_t cpu_start = std::clock();
    const EncodedRecording recording = encode_recording(sound, options);
    const std::vector<float> preview = render_preview(recording.blocks);
    fastest.cpu = std::min(fastest.cpu, double(std::clock() - cpu_start) / CLOCKS_PER_SEC);
    fastest.wall =
        std::min(fastest.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (recording.blocks[0].empty() || preview.empty()) throw std::runtime_error("the encoder made no blocks");
  }
  return fastest;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Measures vexo-encode's sound as a listener hears it, against plain threshold and first-order "
      "sigma-delta and without the masking weighting, and its speed."};
  EncodeOptions options;
  std::string set = "both";
  std::string corpus_cache = VEXO_CORPUS_CACHE, corpus_copy;
  std::vector<std::string> only;
  bool only_default = false;
  double speed_seconds = double(STORED_SAMPLES) / TICK_RATE_HZ;
  std::vector<std::string> inputs;
  std::string responses, spectrogram, spectrogram_clip = "music";
  bool no_speed = false;
  std::size_t jobs = 0;
  app.add_option("--paths", options.trellis.paths, "trellis paths of the default row")->capture_default_str();
  app.add_option("--depth", options.trellis.depth, "trellis decision depth of the default row")->capture_default_str();
  app.add_option("--dc-weight", options.trellis.dc_weight, "trellis weight of slow error")->capture_default_str();
  app.add_option("--noise-tilt", options.trellis.noise_tilt, "trellis high-frequency error emphasis, 0..0.95")
      ->check(CLI::Range(0.0, 0.95))
      ->capture_default_str();
  app.add_option("--whistle-weight", options.trellis.whistle_weight, "trellis weight of error near Nyquist")
      ->capture_default_str();
  app.add_option("--mask-depth", options.trellis.mask_depth, "trellis: how closely the weighting follows the masking")
      ->check(CLI::Range(0.0, 2.0))
      ->capture_default_str();
  bool no_floor = false;
  app.add_flag("--no-floor", no_floor, "trellis: without the plain threshold as a floor under the search");
  app.add_option("--refine", options.trellis.refine_share, "trellis: share of frames searched again")
      ->check(CLI::Range(0.0, 1.0))
      ->capture_default_str();
  app.add_option("--refine-paths", options.trellis.refine_paths, "trellis: paths of the second search")
      ->capture_default_str();
  app.add_option("--refine-depth", options.trellis.refine_depth, "trellis: decision depth of the second search")
      ->capture_default_str();
  app.add_option("--refine-mask-depth", options.trellis.refine_mask_depth,
                 "trellis: masking depth of the second search")
      ->capture_default_str();
  app.add_option("--drive", options.conditioning.drive_rms, "target RMS")->capture_default_str();
  app.add_option("--compression", options.conditioning.compression_ratio, "compression ratio, 1 for none")
      ->capture_default_str();
  app.add_option("--set", set,
                 "material: held-out (the report), tuning (what the defaults are tuned on) or both, each "
                 "reported on its own")
      ->check(CLI::IsMember({"held-out", "tuning", "both"}))
      ->capture_default_str();
  app.add_option("--clip", only, "measure only these clips (names such as rock-1, or kinds such as rock)");
  app.add_flag("--only-default", only_default, "measure the default and the two baselines only, not the presets");
  app.add_option("--corpus-cache", corpus_cache, "where the corpus's clips are kept once made")->capture_default_str();
  app.add_option("--write-corpus", corpus_copy, "copy the chosen corpus clips into this folder as WAV, and end");
  app.add_option("--input", inputs, "sound files to measure as well (e.g. the default recording's render)");
  app.add_option("--responses", responses, "write the speaker models' and the ear's responses to this table (TSV)");
  app.add_option("--spectrogram", spectrogram,
                 "write a PNG: the clip's source and default stream, through the small cone");
  app.add_option("--spectrogram-clip", spectrogram_clip, "the clip drawn by --spectrogram")->capture_default_str();
  app.add_option("--speed-seconds", speed_seconds, "length of the music used for speed")->capture_default_str();
  app.add_flag("--no-speed", no_speed, "leave the speed measurement out");
  app.add_option("--jobs,-j", jobs, "at most this many cores at once (0: all), for a machine shared with others")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  options.trellis.plain_floor = !no_floor;
  limit_cores(jobs);

  try {
    if (!responses.empty()) write_responses(responses);

    Choice choice{{}, only};
    if (set != "held-out") choice.halves.push_back(ClipSet::Tuning);
    if (set != "tuning") choice.halves.push_back(ClipSet::HeldOut);
    if (!corpus_copy.empty()) {
      write_corpus(choice, corpus_cache, corpus_copy);
      return 0;
    }
    std::vector<Measured> clips = gather(choice, corpus_cache);
    for (const std::string& input : inputs)
      clips.push_back({std::filesystem::path(input).stem().string(), "given", false, read_mono(input)});

    std::vector<Contender> contenders = {{"trellis", options}};
    if (!only_default) {
      contenders.insert(contenders.end(), {{"trellis speech", preset_options(Preset::Speech)},
                                           {"trellis music", preset_options(Preset::Music)},
                                           {"trellis in-band", in_band()}});
    }
    contenders.insert(contenders.end(), {{"sigma-delta", with_method(Method::SigmaDelta)},
                                         {"threshold", with_method(Method::Threshold)}});
    const std::size_t SIGMA_DELTA = contenders.size() - 2, THRESHOLD = contenders.size() - 1;
    std::vector<std::vector<float>> sources(clips.size());
    for (std::size_t c = 0; c < clips.size(); ++c) sources[c] = to_tick_rate(clips[c].sound, 0);
    std::vector<Result> results(clips.size() * contenders.size());
    std::vector<BitStream> streams(results.size());
    parallel_for(results.size(), [&](std::size_t i) {
      const std::vector<float>& source = sources[i / contenders.size()];
      streams[i] = encode_samples(source, contenders[i % contenders.size()].options);
      results[i] = judge(source, streams[i]);
    });

    std::printf(
        "%s; listener: the stream as a square wave at %.0f Hz through each speaker model, noise-to-mask\n"
        "ratio in critical bands up to 20 kHz over every frame, pauses included, a lost sound judged against\n"
        "what is played (lower is better); A-SNR and HF (share of the sound at or above 5 kHz) through the\n"
        "small cone; band, seg and LSD: the in-band measures (120 Hz - 4.3 kHz); cone: how far the stream\n"
        "drives the small cone against how far the sound itself would (RMS travel, dB; 0 is as far)\n",
        set == "both" ? "tuning and held-out sets" : (set + " set").c_str(), RENDER_RATE_HZ);
    for (const std::string group : {"tuning", "held-out", "given"}) {
      std::vector<std::size_t> members;
      for (std::size_t c = 0; c < clips.size(); ++c)
        if (clips[c].group == group) members.push_back(c);
      if (members.empty()) continue;
      std::printf("\n%s%s\n%-16s %-16s", group.c_str(), group == "given" ? " inputs" : " set", "material", "method");
      for (const SpeakerInfo& s : SPEAKERS) std::printf(" %8.8s", (std::string("NMR ") + std::string(s.name)).c_str());
      std::printf(" %8s %6s %8s %8s %7s %6s\n", "A-SNR", "HF %", "band dB", "seg dB", "LSD dB", "cone");
      std::vector<Result> means(contenders.size());
      std::vector<ClipNoise> in_corpus;
      for (const std::size_t c : members) {
        const Result* row = &results[c * contenders.size()];
        for (std::size_t m = 0; m < contenders.size(); ++m) {
          print_row(clips[c].name, contenders[m].name, row[m]);
          add_to_mean(means[m], row[m], members.size());
        }
        const bool wins = beats(row[0], row[SIGMA_DELTA]) && beats(row[0], row[THRESHOLD]);
        std::printf("%-16s default better than sigma-delta and threshold on NMR under every speaker and on LSD: %s\n",
                    clips[c].name.c_str(), wins ? "yes" : "NO");
        for (const std::size_t other : {SIGMA_DELTA, THRESHOLD}) {
          std::printf("%-16s NMR margin of the default over %s:", clips[c].name.c_str(),
                      contenders[other].name.c_str());
          for (std::size_t s = 0; s < SPEAKERS.size(); ++s) {
            std::printf(" %s %.2f dB%s", std::string(SPEAKERS[s].name).c_str(),
                        row[other].heard[s].noise_to_mask_db - row[0].heard[s].noise_to_mask_db,
                        s + 1 < SPEAKERS.size() ? "," : "\n");
          }
        }
        if (clips[c].in_corpus) {
          ClipNoise noise{clips[c].name, {}};
          for (std::size_t m = 0; m < contenders.size(); ++m) {
            SpeakerNoise& n = noise.by_method.emplace_back();
            for (std::size_t s = 0; s < SPEAKERS.size(); ++s) n[s] = row[m].heard[s].noise_to_mask_db;
          }
          in_corpus.push_back(std::move(noise));
        }
      }
      for (std::size_t m = 0; m < contenders.size(); ++m) print_row("mean", contenders[m].name, means[m]);
      CorpusMethods methods{{}, 0, SIGMA_DELTA, THRESHOLD};
      for (const Contender& c : contenders) methods.names.push_back(c.name);
      print_corpus_report(group, methods, in_corpus);
    }

    if (!spectrogram.empty()) {
      for (std::size_t c = 0; c < clips.size(); ++c) {
        if (clips[c].name != spectrogram_clip) continue;
        const std::vector<float> source =
            FilterChain(speaker_filter(Speaker::SmallCone, RENDER_RATE_HZ)).apply(hold_to_render_rate(sources[c]));
        write_sonogram(spectrogram, source, play_through(Speaker::SmallCone, streams[c * contenders.size()]));
        std::printf("wrote %s: %s, source (left) and default stream (right) through the small cone\n",
                    spectrogram.c_str(), spectrogram_clip.c_str());
      }
    }

    if (!no_speed) {
      const MonoSound long_music = synthetic_music(speed_seconds, 44'100);
      const Timing all = time_to_encode(long_music, options);
      limit_cores(1);
      const Timing one = time_to_encode(long_music, options);
      limit_cores(jobs);
      EncodeOptions straight = options;
      straight.arrangement = Arrangement::Straight;
      const Timing unarranged = time_to_encode(long_music, straight);
      const double length = long_music.seconds();
      std::printf(
          "speed: %.1f s of 44.1 kHz music encoded as vexo-encode does it (resampling, conditioning, trellis,\n"
          "blocks and the 44.1 kHz preview), fastest of %d:\n"
          "  %s %.2f s, %.0fx real time (%.2f s of CPU time)\n"
          "  one core %.2f s of CPU time, %.0fx real time\n",
          length, SPEED_RUNS, jobs == 0 ? "all cores" : (std::to_string(jobs) + " cores").c_str(), all.wall,
          length / all.wall, all.cpu, one.cpu, length / one.cpu);
      std::printf(
          "  the arrangement (--arrange loop, the default) adds %.1f %% of CPU time to laying it straight "
          "(%.2f s against %.2f s; goal: at most 20 %%)\n",
          100 * (all.cpu / unarranged.cpu - 1), all.cpu, unarranged.cpu);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench-encode: %s\n", error.what());
    return 1;
  }
  return 0;
}
