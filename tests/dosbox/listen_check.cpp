// Hears a capture of the browser's DOSBox with the encoder's listener model beside DOSBox's own
// capture of a run: each turned back into the one-bit stream it sounds like, against the music
// the recording was made from, over the stretch of the recording both hold. Prints each one's
// noise-to-mask ratio under every speaker model and fails when the first is worse than DOSBox's
// by more than --max-worse dB under any of them.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "capture_bits.hpp"
#include "capture_file.hpp"
#include "cli/tool_main.hpp"
#include "encode/core/encoder.hpp"
#include "encode/core/speaker_model.hpp"
#include "encode/files/audio_file.hpp"
#include "encode/measures/listener.hpp"
#include "recording.hpp"

using namespace vexo;
using namespace vexo::dosbox;

namespace {

// The music at the tick rate, in the order the program plays its blocks (the recording is the
// music laid over the blocks straight, so block by block the two line up).
std::vector<float> played_music(const std::string& file) {
  const std::vector<float> stored = encode::to_tick_rate(encode::read_mono(file), 0);
  std::vector<float> played;
  for (const std::size_t block : encode::PLAY_LIST) {
    std::size_t start = 0;
    for (std::size_t b = 0; b < block; ++b) start += encode::BLOCK_BYTES[b] * encode::BITS_PER_BYTE;
    const std::size_t end = start + encode::BLOCK_BYTES[block] * encode::BITS_PER_BYTE;
    for (std::size_t i = start; i < end; ++i) played.push_back(i < stored.size() ? stored[i] : 0.0f);
  }
  return played;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Hear a capture of the browser's DOSBox beside DOSBox's own with the listener model",
               "dosbox-listen-check"};
  std::string block_dir, music_file, capture_file, native_file;
  double max_worse_db = 1;
  app.add_option("--blocks", block_dir, "folder with block1.bin .. block5.bin")
      ->required()
      ->check(CLI::ExistingDirectory);
  app.add_option("--music", music_file, "the music the recording was made from (a WAV)")
      ->required()
      ->check(CLI::ExistingFile);
  app.add_option("--max-worse", max_worse_db, "how much higher the first capture's ratio may be, in dB")
      ->capture_default_str();
  app.add_option("capture", capture_file, "the capture to judge")->required()->check(CLI::ExistingFile);
  app.add_option("native", native_file, "DOSBox's own capture of a run")->required()->check(CLI::ExistingFile);
  return cli::run_tool(app, argc, argv, [&] {
    const PlayedRecording recording = load_played_recording(block_dir);
    const std::vector<float> music = played_music(music_file);
    std::vector<StreamPairing> pairings;
    for (const std::string& file : {capture_file, native_file}) {
      const Capture capture = read_capture(file);
      pairings.push_back(pair_stream(capture.mono, capture.rate, recording));
    }
    const TickSpan a = paired_span(pairings[0]), b = paired_span(pairings[1]);
    const TickSpan span{std::max(a.first, b.first), std::min({a.end, b.end, music.size()})};
    if (span.end <= span.first) throw std::runtime_error("the two captures hold no stretch of the recording in common");
    std::printf("both hold the recording from %.3f s to %.3f s\n", span.first * TICK_SECONDS, span.end * TICK_SECONDS);
    const std::vector<float> reference(music.begin() + span.first, music.begin() + span.end);
    bool ok = true;
    std::vector<encode::BitStream> heard;
    for (const StreamPairing& pairing : pairings) heard.push_back(capture_bits(pairing, span));
    for (const encode::SpeakerInfo& speaker : encode::SPEAKERS) {
      const double page = encode::listen(reference, heard[0], speaker.speaker).noise_to_mask_db;
      const double native = encode::listen(reference, heard[1], speaker.speaker).noise_to_mask_db;
      std::printf("%-10s noise-to-mask %.2f dB, DOSBox's own %.2f dB (%+.2f dB, limit %+.1f dB)\n",
                  std::string(speaker.name).c_str(), page, native, page - native, max_worse_db);
      ok = ok && page - native <= max_worse_db;
    }
    std::printf("%s\n", ok ? "heard as DOSBox's own" : "heard worse than DOSBox's own");
    return ok ? cli::EXIT_DONE : cli::EXIT_FAILED;
  });
}
