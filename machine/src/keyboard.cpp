#include "keyboard.hpp"

namespace vexo::machine {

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
