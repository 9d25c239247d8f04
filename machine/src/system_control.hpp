// Port 61h, the system control port, and the speaker line it drives.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include "port_bus.hpp"
#include "vexo/machine/speaker.hpp"

namespace vexo::machine {

// The speaker line follows bits 0 and 1 of port 61h and is recorded as it changes. Gate low:
// timer 2's output is held high, so the line is the data bit. Gate high: the data bit ANDed
// with timer 2's output, which this machine holds high as well (no square wave).
class SystemControl {
 public:
  static constexpr std::uint8_t TIMER_2_GATE = 0x01;
  static constexpr std::uint8_t SPEAKER_DATA = 0x02;

  explicit SystemControl(std::uint8_t initial) : value_(initial) { line_.initial_high = level(initial); }

  // Maps port 61h; written runs at every write.
  void attach(PortBus& bus, std::function<void()> written) {
    bus.map_read(Port::SystemControl, [this](Cycle) { return value_; });
    bus.map_write(Port::SystemControl, [this, written = std::move(written)](std::uint8_t value, Cycle at) {
      written();
      write(value, at);
    });
  }

  std::uint8_t value() const { return value_; }
  const SpeakerLine& line() const { return line_; }

 private:
  static bool level(std::uint8_t value) { return value & SPEAKER_DATA; }
  void write(std::uint8_t value, Cycle at) {
    const bool before = level(value_);
    value_ = value;
    if (level(value_) != before) line_.edges.push_back({at, level(value_)});
  }

  std::uint8_t value_;
  SpeakerLine line_;
};

}  // namespace vexo::machine
