// The keyboard controller's one-key output buffer and the keys queued behind it.
#include "keyboard.hpp"

namespace vexo::machine {

void KeyboardController::attach(PortBus& bus, std::function<void()> irq1) {
  bus.map_read(Port::KeyboardData, [this, irq1](Cycle) {
    bool next_key = false;
    const std::uint8_t scan_code = read_data(next_key);
    if (next_key) irq1();
    return scan_code;
  });
  bus.map_read(Port::KeyboardStatus, [this](Cycle) { return status(); });
}

bool KeyboardController::type(std::uint16_t key_word) {
  if (output_) {
    queue_.push_back(key_word);
    return false;
  }
  output_ = key_word;
  return true;
}

std::uint8_t KeyboardController::read_data(bool& next_key_ready) {
  next_key_ready = false;
  if (!output_) return last_read_ ? static_cast<std::uint8_t>(*last_read_ >> 8) : 0;
  last_read_ = output_;
  output_.reset();
  if (!queue_.empty()) {
    output_ = queue_.front();
    queue_.pop_front();
    next_key_ready = true;
  }
  return static_cast<std::uint8_t>(*last_read_ >> 8);
}

}  // namespace vexo::machine
