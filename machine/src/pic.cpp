// The 8259A's initialisation sequence, its commands, and the priority of its requests.
#include "pic.hpp"

namespace vexo::machine {

std::optional<int> Pic::deliverable() const {
  if ((request_ & ~mask_) == 0) return std::nullopt;  // the common case, asked at every port write
  for (int line = 0; line < 8; ++line) {
    if (in_service_ & bit(line)) return std::nullopt;  // equal or higher priority still served
    if (request_ & ~mask_ & bit(line)) return line;
  }
  return std::nullopt;
}

std::uint8_t Pic::acknowledge() {
  const int line = *deliverable();
  request_ &= static_cast<std::uint8_t>(~bit(line));
  in_service_ |= bit(line);
  return static_cast<std::uint8_t>(vector_base_ + line);
}

void Pic::end_of_interrupt(std::optional<int> line) {
  if (!line) {
    for (int l = 0; l < 8; ++l) {
      if (in_service_ & bit(l)) {
        line = l;
        break;
      }
    }
  }
  if (line) in_service_ &= static_cast<std::uint8_t>(~bit(*line));
}

void Pic::attach(PortBus& bus, std::function<void()> changed) {
  bus.map_read(Port::PicCommand, [this](Cycle) { return read_command(); });
  bus.map_read(Port::PicData, [this](Cycle) { return mask_; });
  bus.map_write(Port::PicCommand, [this, changed](std::uint8_t value, Cycle) {
    write_command(value);
    changed();
  });
  bus.map_write(Port::PicData, [this, changed](std::uint8_t value, Cycle) {
    write_data(value);
    changed();
  });
}

void Pic::write_command(std::uint8_t value) {
  if (value & 0x10) {  // ICW1 starts initialisation
    mask_ = request_ = in_service_ = 0;
    single_ = value & 0x02;
    expect_icw4_ = value & 0x01;
    next_init_word_ = 2;
  } else if (value & 0x08) {  // OCW3
    if (value & 0x02) read_in_service_ = value & 0x01;
  } else {  // OCW2
    const int command = value >> 5;
    if (command == 0b001) end_of_interrupt(std::nullopt);
    if (command == 0b011) end_of_interrupt(value & 7);
  }
}

// ICW2-ICW4 while an initialisation expects them, the mask (OCW1) otherwise.
void Pic::write_data(std::uint8_t value) {
  switch (next_init_word_) {
    case 2:
      vector_base_ = value & 0xF8;
      next_init_word_ = !single_ ? 3 : expect_icw4_ ? 4 : 0;
      return;
    case 3: next_init_word_ = expect_icw4_ ? 4 : 0; return;
    case 4: next_init_word_ = 0; return;
    default: break;
  }
  mask_ = value;
}

}  // namespace vexo::machine
