// Lining a capture of unsteady timing up with the recording, change of the line by change.
#pragma once

#include <span>
#include <vector>

#include "dosbox_speaker.hpp"
#include "recording.hpp"

namespace vexo::dosbox {

// How a capture whose timing cannot be trusted (the browser's DOSBox, which sounds late now and
// then and wavers within milliseconds) carries the recording: every change of the speaker line
// in the capture paired in order with the recording's changes, what happened to their timing,
// and how well the speaker model fits with each change put where the capture has it.
struct StreamFit {
  std::size_t expected_changes;  // changes of the line in the recording, after its first drive
  std::size_t spanned_changes;   // of those, the first paired one to the last paired one
  std::size_t matched_changes;   // found in the capture in order, the right way round
  std::size_t extra_changes;     // changes in the capture paired with none
  double start_seconds;          // first paired change, in the capture
  double played_seconds;         // first to last paired change, in the capture
  double expected_seconds;       // the same in the recording
  int stalls;                    // jumps later by a millisecond or more
  double stalled_seconds;        // those jumps added up
  double jitter_us;              // RMS of change times about their trend over a few ms
  double snr_db;                 // the model with the capture's change times, one gain
};

// The capture's changes of the line, paired in order with the recording's.
struct StreamPairing {
  struct Change {
    double seconds;  // where the capture crosses zero
    bool up;
  };
  struct Pair {
    std::size_t capture;   // index into changes
    std::size_t expected;  // index into ticks
  };
  std::vector<Change> changes;     // every change in the capture, in time order
  std::vector<std::size_t> ticks;  // ticks at which the recording changes, after its first drive
  std::vector<Pair> pairs;         // in order of both, each the right way round
  bool inverted = false;           // the capture rises where the recording releases the line

  bool driven(const Change& change) const { return change.up != inverted; }
};

// Throws std::runtime_error when the capture is silent or holds no stretch of the recording.
StreamPairing pair_stream(std::span<const double> capture, double sample_rate, const PlayedRecording& recording);

// Throws as pair_stream does.
StreamFit fit_stream(std::span<const double> capture, double sample_rate, const PlayedRecording& recording,
                     const SpeakerModel& model = {});

}  // namespace vexo::dosbox
