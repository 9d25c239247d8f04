// Lining a desktop DOSBox capture up with the speaker model of the recording, tick by tick.
#pragma once

#include <span>

#include "dosbox_speaker.hpp"
#include "recording.hpp"

namespace vexo::dosbox {

// How a captured run lines up with the speaker model of the played recording.
struct SoundFit {
  double start_seconds;        // first tick, from the start of the capture
  double played_seconds;       // first tick to the end of the last tick
  double tick_hz;              // the timer's rate as the capture shows it
  double snr_db;               // model against capture, one gain for the whole run
  double worst_chunk_snr_db;   // the same over the worst stretch of about a second
  double worst_chunk_seconds;  // where that stretch starts, from the first tick
};

// Finds the recording in a mono capture of nominal rate `sample_rate`: the start by
// cross-correlation after the first sound, then stretch by stretch (about a second each,
// restarting at every play so that a hand-off gap between plays is absorbed) to a fraction of
// a sample, with the timer's rate measured and DOSBox's millisecond mixing slices modelled,
// so that neither a small drift of the clocks nor a few held ticks count as noise.
// Throws std::runtime_error when the capture is silent or ends before the recording does.
SoundFit fit_capture(std::span<const double> capture, double sample_rate, const PlayedRecording& recording,
                     const SpeakerModel& model = {});

}  // namespace vexo::dosbox
