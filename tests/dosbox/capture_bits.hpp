// A capture of the speaker line turned back into the one-bit stream it sounds like, tick by
// tick, so that the encoder's listener model can hear it as it hears the encoder's own output.
#pragma once

#include <cstddef>

#include "encode/core/recording_layout.hpp"
#include "stream_fit.hpp"

namespace vexo::dosbox {

// The recording's ticks a pairing spans: its first paired change to its last.
struct TickSpan {
  std::size_t first;
  std::size_t end;
};
TickSpan paired_span(const StreamPairing& pairing);

// The line as the capture has it over `span`, one level per tick: every change the capture
// holds (paired or extra) at the tick its time falls on, once the capture's clock is lined up
// with the recording's over about a second around it. What a listener would notice stays: a
// stall, music slowed or hurried for a moment, a change lost or one too many; the slow drift of
// one clock against the other, which nobody hears, does not.
encode::BitStream capture_bits(const StreamPairing& pairing, TickSpan span);

}  // namespace vexo::dosbox
