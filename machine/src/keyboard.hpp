// The keyboard controller: the typed keys on their way to the program through port 60h.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "port_bus.hpp"

namespace vexo::machine {

// The keyboard controller between a typed key and IRQ1: it holds one key in its output
// buffer (raising IRQ1 when a key enters it) and queues the rest until the buffer is read.
class KeyboardController {
 public:
  // Returns true when the key entered the output buffer, i.e. IRQ1 must be raised.
  bool type(std::uint16_t key_word);
  // Maps its data and status ports; irq1 runs when reading the data lets the next key in.
  void attach(PortBus& bus, std::function<void()> irq1);
  // The whole key word of the last byte read from port 60h, for the BIOS buffer.
  std::optional<std::uint16_t> last_read() const { return last_read_; }
  bool holds_keys() const { return output_ || !queue_.empty(); }

 private:
  static constexpr std::uint8_t STATUS_OUTPUT_FULL = 0x01;

  // Port 60h: the scan code; frees the buffer. Returns whether the next key entered it.
  std::uint8_t read_data(bool& next_key_ready);
  std::uint8_t status() const { return output_ ? STATUS_OUTPUT_FULL : 0x00; }  // port 64h

  std::optional<std::uint16_t> output_;
  std::optional<std::uint16_t> last_read_;
  std::deque<std::uint16_t> queue_;
};

}  // namespace vexo::machine
