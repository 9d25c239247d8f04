// What the two sound checkers' commands share: the options every check takes (the block files,
// the capture, the SNR goal and the length tolerance), reading the recording and the capture,
// and how a check ends (0 when the sound passes, 1 when it does not or cannot be read, 2 for a
// bad command line).
#pragma once

#include <string>

#include "capture_file.hpp"
#include "cli/tool_main.hpp"
#include "recording.hpp"

namespace vexo::dosbox {

struct SoundCheck {
  std::string block_dir, capture_file;
  double min_snr_db = 0;
  double length_tolerance = 0;
};

// Adds the shared options, with `check`'s SNR goal and tolerance as their defaults.
inline void add_sound_check_options(CLI::App& app, SoundCheck& check, const std::string& snr_help) {
  app.add_option("--blocks", check.block_dir, "folder with block1.bin .. block5.bin")
      ->required()
      ->check(CLI::ExistingDirectory);
  app.add_option("--min-snr", check.min_snr_db, snr_help)->capture_default_str();
  app.add_option("--length-tolerance", check.length_tolerance, "allowed relative error of the played length")
      ->capture_default_str();
  app.add_option("capture", check.capture_file, "wave capture")->required()->check(CLI::ExistingFile);
}

// Parses the command line, reads the recording and the capture and hands them to `judge`, which
// prints its figures and returns whether the sound passes.
template <typename Judge>
int run_sound_check(CLI::App& app, int argc, char** argv, const SoundCheck& check, Judge&& judge) {
  return cli::run_tool(app, argc, argv, [&] {
    const PlayedRecording recording = load_played_recording(check.block_dir);
    const Capture capture = read_capture(check.capture_file);
    return judge(recording, capture) ? cli::EXIT_DONE : cli::EXIT_FAILED;
  });
}

}  // namespace vexo::dosbox
